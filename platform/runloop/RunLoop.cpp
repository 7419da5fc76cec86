// Event-loop slices on top of QEventLoop: a single-shot timer ends each slice, so the loop waits
// out the whole time even when nothing else is pending.
#include "RunLoop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <cmath>

namespace platform {

void runLoopFor(double seconds)
{
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(static_cast<int>(std::lround(std::max(0.0, seconds) * 1000.0)));
    loop.exec();
}

bool runLoopUntil(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents returns at once when nothing is pending: look again a moment later.
        QThread::msleep(1);
    }
    return true;
}

bool runLoopUntilWoken(const std::function<bool()>& done, int timeoutMs)
{
    if (done()) return true;
    QDeadlineTimer deadline(std::max(0, timeoutMs), Qt::PreciseTimer);
    // The timer only wakes the wait at the deadline; every other wake is an event of this thread.
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [] {});
    timer.start(std::max(0, timeoutMs));
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return done();
}

void performOnMainThread(std::function<void()> call)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
}

bool isMainThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace platform
