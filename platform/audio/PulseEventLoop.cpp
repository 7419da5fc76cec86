// Each libpulse event is a small object on this thread: an io event is a pair of socket
// notifiers, a time event a precise single-shot timer, a defer event a zero timer that runs once
// per pass of the event loop while enabled. libpulse may free an event from inside its own
// callback, so a freed event is only switched off and marked; freed events whose callbacks have
// returned are deleted when the next event is made, and with the loop.
#include "PulseEventLoop.h"

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <ctime>
#include <sys/time.h>

namespace platform {

namespace {

// libpulse marks a time on its monotonic clock with this bit in the microseconds (its own main
// loops read it the same way); a time without it is on the wall clock.
constexpr suseconds_t kRtClockFlag = suseconds_t(1) << 30;

qint64 usecsFromNow(const struct timeval* tv)
{
    struct timeval t = *tv;
    const bool monotonic = (t.tv_usec & kRtClockFlag) != 0;
    t.tv_usec &= ~kRtClockFlag;
    struct timespec now {};
    clock_gettime(monotonic ? CLOCK_MONOTONIC : CLOCK_REALTIME, &now);
    return (qint64(t.tv_sec) - now.tv_sec) * 1000000 + (qint64(t.tv_usec) - now.tv_nsec / 1000);
}

} // namespace

struct PulseEventLoop::Event {
    enum class Kind { Io, Time, Defer } kind;
    PulseEventLoop* loop = nullptr;
    void* userdata = nullptr;
    std::unique_ptr<QSocketNotifier> readable, writable;
    std::unique_ptr<QTimer> timer;
    pa_io_event_cb_t ioCallback = nullptr;
    pa_time_event_cb_t timeCallback = nullptr;
    pa_defer_event_cb_t deferCallback = nullptr;
    pa_io_event_destroy_cb_t ioDestroy = nullptr;
    pa_time_event_destroy_cb_t timeDestroy = nullptr;
    pa_defer_event_destroy_cb_t deferDestroy = nullptr;
    int fd = -1;
    struct timeval when {};
    int running = 0;   // callbacks of this event under way
    bool freed = false;
};

// The C callbacks of pa_mainloop_api; libpulse's event types are our Event.
struct PulseEventLoopCalls {
    using Event = PulseEventLoop::Event;

    static PulseEventLoop* loopOf(pa_mainloop_api* a) { return static_cast<PulseEventLoop*>(a->userdata); }

    static Event* add(pa_mainloop_api* a, Event::Kind kind, void* userdata)
    {
        PulseEventLoop* loop = loopOf(a);
        sweep(loop);
        auto e = std::make_unique<Event>();
        e->kind = kind;
        e->loop = loop;
        e->userdata = userdata;
        loop->events_.push_back(std::move(e));
        return loop->events_.back().get();
    }

    template <class F> static void run(Event* e, F&& callback)
    {
        if (e->freed) return;
        ++e->running;
        callback();
        --e->running;
    }

    static void sweep(PulseEventLoop* loop)
    {
        auto& events = loop->events_;
        events.erase(std::remove_if(events.begin(), events.end(),
                                    [](const auto& p) { return p->freed && p->running == 0; }),
                     events.end());
    }

    static void release(Event* e)
    {
        if (e->readable) e->readable->setEnabled(false);
        if (e->writable) e->writable->setEnabled(false);
        if (e->timer) e->timer->stop();
        e->freed = true;
    }

    // --- io ---
    static pa_io_event* ioNew(pa_mainloop_api* a, int fd, pa_io_event_flags_t flags, pa_io_event_cb_t cb, void* userdata)
    {
        Event* e = add(a, Event::Kind::Io, userdata);
        e->fd = fd;
        e->ioCallback = cb;
        e->readable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        e->writable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
        QObject::connect(e->readable.get(), &QSocketNotifier::activated, e->loop, [e] { ioFired(e, PA_IO_EVENT_INPUT); });
        QObject::connect(e->writable.get(), &QSocketNotifier::activated, e->loop, [e] { ioFired(e, PA_IO_EVENT_OUTPUT); });
        auto* io = reinterpret_cast<pa_io_event*>(e);
        ioEnable(io, flags);
        return io;
    }
    static void ioFired(Event* e, pa_io_event_flags_t what)
    {
        run(e, [&] { e->ioCallback(&e->loop->api_, reinterpret_cast<pa_io_event*>(e), e->fd, what, e->userdata); });
    }
    static void ioEnable(pa_io_event* io, pa_io_event_flags_t flags)
    {
        auto* e = reinterpret_cast<Event*>(io);
        if (e->freed) return;
        // A hang-up or an error shows as readable: the callback's read finds it.
        e->readable->setEnabled((flags & (PA_IO_EVENT_INPUT | PA_IO_EVENT_HANGUP | PA_IO_EVENT_ERROR)) != 0);
        e->writable->setEnabled((flags & PA_IO_EVENT_OUTPUT) != 0);
    }
    static void ioFree(pa_io_event* io)
    {
        auto* e = reinterpret_cast<Event*>(io);
        if (e->ioDestroy) e->ioDestroy(&e->loop->api_, io, e->userdata);
        release(e);
    }
    static void ioSetDestroy(pa_io_event* io, pa_io_event_destroy_cb_t cb) { reinterpret_cast<Event*>(io)->ioDestroy = cb; }

    // --- time ---
    static pa_time_event* timeNew(pa_mainloop_api* a, const struct timeval* tv, pa_time_event_cb_t cb, void* userdata)
    {
        Event* e = add(a, Event::Kind::Time, userdata);
        e->timeCallback = cb;
        e->timer = std::make_unique<QTimer>();
        e->timer->setSingleShot(true);
        e->timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(e->timer.get(), &QTimer::timeout, e->loop, [e] {
            run(e, [&] { e->timeCallback(&e->loop->api_, reinterpret_cast<pa_time_event*>(e), &e->when, e->userdata); });
        });
        auto* t = reinterpret_cast<pa_time_event*>(e);
        timeRestart(t, tv);
        return t;
    }
    static void timeRestart(pa_time_event* t, const struct timeval* tv)
    {
        auto* e = reinterpret_cast<Event*>(t);
        if (e->freed) return;
        if (!tv) {
            e->timer->stop();
            return;
        }
        e->when = *tv;
        const qint64 us = std::max<qint64>(0, usecsFromNow(tv));
        e->timer->start(int(std::min<qint64>((us + 999) / 1000, 24LL * 3600 * 1000)));
    }
    static void timeFree(pa_time_event* t)
    {
        auto* e = reinterpret_cast<Event*>(t);
        if (e->timeDestroy) e->timeDestroy(&e->loop->api_, t, e->userdata);
        release(e);
    }
    static void timeSetDestroy(pa_time_event* t, pa_time_event_destroy_cb_t cb)
    {
        reinterpret_cast<Event*>(t)->timeDestroy = cb;
    }

    // --- defer ---
    static pa_defer_event* deferNew(pa_mainloop_api* a, pa_defer_event_cb_t cb, void* userdata)
    {
        Event* e = add(a, Event::Kind::Defer, userdata);
        e->deferCallback = cb;
        e->timer = std::make_unique<QTimer>();
        e->timer->setInterval(0);
        QObject::connect(e->timer.get(), &QTimer::timeout, e->loop, [e] {
            run(e, [&] { e->deferCallback(&e->loop->api_, reinterpret_cast<pa_defer_event*>(e), e->userdata); });
        });
        e->timer->start();
        return reinterpret_cast<pa_defer_event*>(e);
    }
    static void deferEnable(pa_defer_event* d, int enable)
    {
        auto* e = reinterpret_cast<Event*>(d);
        if (e->freed) return;
        if (enable)
            e->timer->start();
        else
            e->timer->stop();
    }
    static void deferFree(pa_defer_event* d)
    {
        auto* e = reinterpret_cast<Event*>(d);
        if (e->deferDestroy) e->deferDestroy(&e->loop->api_, d, e->userdata);
        release(e);
    }
    static void deferSetDestroy(pa_defer_event* d, pa_defer_event_destroy_cb_t cb)
    {
        reinterpret_cast<Event*>(d)->deferDestroy = cb;
    }

    static void quit(pa_mainloop_api*, int) {} // the loop is the thread's: it ends with the thread's work
};

PulseEventLoop::PulseEventLoop()
{
    using C = PulseEventLoopCalls;
    api_.userdata = this;
    api_.io_new = C::ioNew;
    api_.io_enable = C::ioEnable;
    api_.io_free = C::ioFree;
    api_.io_set_destroy = C::ioSetDestroy;
    api_.time_new = C::timeNew;
    api_.time_restart = C::timeRestart;
    api_.time_free = C::timeFree;
    api_.time_set_destroy = C::timeSetDestroy;
    api_.defer_new = C::deferNew;
    api_.defer_enable = C::deferEnable;
    api_.defer_free = C::deferFree;
    api_.defer_set_destroy = C::deferSetDestroy;
    api_.quit = C::quit;
}

PulseEventLoop::~PulseEventLoop()
{
    // Events libpulse still holds (it frees them when its context goes): their owners are gone.
    events_.clear();
}

} // namespace platform
