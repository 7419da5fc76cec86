// Job queues: jobs run on worker threads of the queue, each keeping its result and a finished
// flag that any thread may ask, with an optional observer told of the end on the worker thread.
#pragma once

#include <any>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QThreadPool;

namespace platform {

class Job {
public:
    using Body = std::function<std::any()>;
    using Observer = std::function<void(Job& job)>;

    explicit Job(Body body);

    bool isFinished() const { return finished_.load(std::memory_order_acquire); }
    // The value the body returned; empty until the job has finished.
    std::any result() const;
    template <class T> T resultAs() const
    {
        const std::any r = result();
        if (const T* p = std::any_cast<T>(&r)) return *p;
        return T{};
    }

    // Called on the worker thread once the body has returned and the job reports finished.
    // Set it before the job is added to a queue, so no end goes unseen.
    void setFinishedObserver(Observer observer);

    // Runs the body on the calling thread (the queue's workers call this).
    void run();

private:
    Body body_;
    Observer observer_;
    mutable std::mutex mutex_;
    std::any result_;
    std::atomic<bool> finished_{false};
};

class JobQueue {
public:
    // maxConcurrent <= 0 picks a default width that lets several jobs run side by side.
    explicit JobQueue(int maxConcurrent = 0);
    ~JobQueue();
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    void addJob(std::shared_ptr<Job> job);
    // Convenience: wraps `body` in a job, adds it and returns it.
    std::shared_ptr<Job> add(Job::Body body);

    // Blocks until every job added so far has run (for orderly shutdown and tests).
    void waitForAll();
    // The same within `timeoutMs`; false when jobs were still running then.
    bool waitForAll(int timeoutMs);

    // Waits until no queue of the process has a job left, for at most `timeoutMs`; false when
    // some were still running then. For the end of a process: queues held by objects that live
    // until exit must not be running jobs while the application and its statics are destroyed.
    static bool waitForAllQueues(int timeoutMs);

private:
    QThreadPool* pool_;
};

} // namespace platform
