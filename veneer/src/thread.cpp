/*
 * Starts a POSIX thread that runs a std::function, optionally under a name, and returns a Thread
 * that holds its handle until it is joined or detached. spawn_thread packs the name and body into
 * a heap Start, and the new thread takes ownership of it in run_thread. joinable_ records whether
 * the handle still needs pthread_join or pthread_detach, and a Thread destroyed while joinable is
 * detached.
 */
#include "veneer/thread.hpp"

#include <pthread.h>

#include <cstring>
#include <utility>

namespace veneer {
namespace {

struct Start {
    std::string name;
    std::function<void()> body;
};

void* run_thread(void* raw) {
    // Ownership passes here, so the Start is freed once the body returns.
    std::unique_ptr<Start> start(static_cast<Start*>(raw));
    if (!start->name.empty()) {
        // The kernel keeps at most 15 characters of a thread's name.
        pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
    }
    start->body();
    return nullptr;
}

}  // namespace

Thread::Thread(Thread&& other) noexcept
    : handle_(other.handle_), joinable_(std::exchange(other.joinable_, false)) {}

Thread::~Thread() {
    if (joinable_) {
        detach();
    }
}

void Thread::join() {
    if (joinable_) {
        pthread_join(static_cast<pthread_t>(handle_), nullptr);
        joinable_ = false;
    }
}

void Thread::detach() {
    if (joinable_) {
        pthread_detach(static_cast<pthread_t>(handle_));
        joinable_ = false;
    }
}

Result<Thread> spawn_thread(ThreadOptions options, std::function<void()> body) {
    pthread_attr_t attributes;
    if (int error = pthread_attr_init(&attributes); error != 0) {
        return make_error(std::strerror(error));
    }
    // Destroys the attributes on every return path, including after pthread_create has used them.
    struct AttributesGuard {
        pthread_attr_t& attributes;
        ~AttributesGuard() { pthread_attr_destroy(&attributes); }
    } guard{attributes};

    if (options.stack_size != 0) {
        if (int error = pthread_attr_setstacksize(&attributes, options.stack_size); error != 0) {
            return make_error(std::strerror(error));
        }
    }
    auto start = std::make_unique<Start>(Start{std::move(options.name), std::move(body)});
    pthread_t handle;
    // On failure start still owns the Start and frees it on return.
    if (int error = pthread_create(&handle, &attributes, run_thread, start.get()); error != 0) {
        return make_error(std::strerror(error) + std::string(" (os error ") +
                          std::to_string(error) + ")");
    }
    start.release();  // now owned by the thread
    return Thread(static_cast<unsigned long>(handle));
}

}  // namespace veneer
