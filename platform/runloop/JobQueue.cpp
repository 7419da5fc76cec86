// Job queues on a QThreadPool of their own. Pool threads are QThreads, so a job may run a local
// event loop (network replies, audio output timers) while it works.
#include "JobQueue.h"

#include <QThread>
#include <QThreadPool>

#include <chrono>
#include <set>
#include <thread>

namespace platform {

namespace {

// Every live queue, so the end of the process can wait for all of them. Never destroyed: queues
// of objects that outlive main() unregister during static destruction.
struct QueueRegistry {
    std::mutex mutex;
    std::set<QThreadPool*> pools;
};

QueueRegistry& registry()
{
    static auto* instance = new QueueRegistry;
    return *instance;
}

} // namespace

Job::Job(Body body) : body_(std::move(body)) {}

std::any Job::result() const
{
    std::lock_guard lock(mutex_);
    return result_;
}

void Job::setFinishedObserver(Observer observer)
{
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void Job::run()
{
    std::any r = body_ ? body_() : std::any{};
    Observer observer;
    {
        std::lock_guard lock(mutex_);
        result_ = std::move(r);
        observer = observer_;
        body_ = nullptr; // let go of what the body captured
    }
    finished_.store(true, std::memory_order_release);
    if (observer) observer(*this);
}

JobQueue::JobQueue(int maxConcurrent) : pool_(new QThreadPool)
{
    pool_->setMaxThreadCount(maxConcurrent > 0 ? maxConcurrent : std::max(4, QThread::idealThreadCount()));
    std::lock_guard lock(registry().mutex);
    registry().pools.insert(pool_);
}

JobQueue::~JobQueue()
{
    {
        std::lock_guard lock(registry().mutex);
        registry().pools.erase(pool_);
    }
    pool_->waitForDone();
    delete pool_;
}

void JobQueue::addJob(std::shared_ptr<Job> job)
{
    pool_->start([job = std::move(job)]() { job->run(); });
}

std::shared_ptr<Job> JobQueue::add(Job::Body body)
{
    auto job = std::make_shared<Job>(std::move(body));
    addJob(job);
    return job;
}

void JobQueue::waitForAll()
{
    pool_->waitForDone();
}

bool JobQueue::waitForAll(int timeoutMs)
{
    return pool_->waitForDone(timeoutMs);
}

bool JobQueue::waitForAllQueues(int timeoutMs)
{
    // Polled rather than waited on under the lock: a job that is still running may itself make
    // or destroy a queue, which takes the same lock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        bool idle = true;
        {
            std::lock_guard lock(registry().mutex);
            for (QThreadPool* pool : registry().pools) idle = idle && pool->waitForDone(0);
        }
        if (idle) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace platform
