/*
 * Runs posted jobs on one thread that starts lazily. post appends a job under the mutex and wakes
 * the thread. run takes jobs one at a time and runs each with the mutex released. The destructor
 * sets stopping_ and joins.
 */
#include "worker.hpp"

namespace veneer::plugins {

Worker::~Worker() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_)
        thread_->join();
}

Result<void> Worker::post(std::function<void()> job) {
    const std::lock_guard lock(mutex_);
    if (!thread_) {
        auto thread = spawn_thread({.name = thread_name_}, [this] { run(); });
        if (!thread)
            return thread.error();
        thread_.emplace(std::move(thread).value());
    }
    jobs_.push_back(std::move(job));
    wake_.notify_one();
    return {};
}

void Worker::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        // Once stopping_ is set, the loop still drains the queued jobs and returns only when the
        // queue is empty.
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty())
            return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        job = nullptr;  // whatever the job held goes before the next one starts
        lock.lock();
    }
}

}  // namespace veneer::plugins
