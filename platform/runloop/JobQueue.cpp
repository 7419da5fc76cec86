// Job queues on a QThreadPool of their own. Pool threads are QThreads, so a job may run a local
// event loop (network replies, audio output timers) while it works.
#include "JobQueue.h"

#include <QThread>
#include <QThreadPool>

namespace platform {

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
}

JobQueue::~JobQueue()
{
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

} // namespace platform
