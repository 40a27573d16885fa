// One background thread that runs jobs in the order they were posted, so that the file work of
// the page's calls keeps their order and never runs on the main thread. The thread starts with
// the first job; dropping the worker finishes the queued jobs and joins it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "veneer/thread.hpp"

namespace veneer::plugins {

class Worker {
  public:
    explicit Worker(std::string thread_name) : thread_name_(std::move(thread_name)) {}
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker();

    // Fails only when no thread can be started; the job has not run then.
    Result<void> post(std::function<void()> job);

  private:
    void run();

    std::string thread_name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::optional<Thread> thread_;
};

}  // namespace veneer::plugins
