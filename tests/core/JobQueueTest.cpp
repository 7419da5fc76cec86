// Jobs keep their result, report finished, and tell their observer on the worker thread.
#include "JobQueue.h"
#include "RunLoop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

using namespace platform;

TEST(JobQueue, RunsJobsAndObservesTheirEnd)
{
    JobQueue queue;
    auto job = std::make_shared<Job>([] { return std::any(QStringLiteral("done")); });
    std::atomic<bool> observedFinished{false};
    std::atomic<QThread*> observerThread{nullptr};
    job->setFinishedObserver([&](Job& j) {
        observedFinished = j.isFinished();
        observerThread = QThread::currentThread();
    });
    queue.addJob(job);
    queue.waitForAll();
    EXPECT_TRUE(job->isFinished());
    EXPECT_EQ(job->resultAs<QString>(), QStringLiteral("done"));
    EXPECT_TRUE(observedFinished);
    EXPECT_NE(observerThread.load(), QThread::currentThread());
}

TEST(RunLoop, RunsTheWholeSliceAndHandlesQueuedCalls)
{
    int handled = 0;
    performOnMainThread([&] { ++handled; });
    QTimer::singleShot(50, [&] { ++handled; });
    QElapsedTimer t;
    t.start();
    runLoopFor(0.3);
    EXPECT_GE(t.elapsed(), 290);
    EXPECT_EQ(handled, 2);
}

TEST(RunLoop, WorkerThreadsCanRunTheirOwnLoop)
{
    JobQueue queue(1);
    auto job = queue.add([] {
        int fired = 0;
        QTimer::singleShot(20, [&] { ++fired; });
        runLoopFor(0.1);
        return std::any(fired);
    });
    queue.waitForAll();
    EXPECT_EQ(job->resultAs<int>(), 1);
}
