// Threads with a name and a stack size of their own, which std::thread cannot give.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "veneer/result.hpp"

namespace veneer {

struct ThreadOptions {
    std::string name;            // empty: the thread keeps the name it inherits
    std::size_t stack_size = 0;  // 0: the platform's default for new threads
};

// A started thread that must be joined or detached before it is dropped.
class Thread {
  public:
    Thread(Thread&&) noexcept;
    Thread& operator=(Thread&&) = delete;
    Thread(const Thread&) = delete;
    ~Thread();

    void join();
    void detach();

  private:
    friend Result<Thread> spawn_thread(ThreadOptions, std::function<void()>);
    explicit Thread(unsigned long handle) : handle_(handle), joinable_(true) {}
    unsigned long handle_ = 0;
    bool joinable_ = false;
};

// Starts `body` on a new thread; the error carries the system's description when it refuses.
Result<Thread> spawn_thread(ThreadOptions options, std::function<void()> body);

}  // namespace veneer
