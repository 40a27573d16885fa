// Reaching the main thread's event loop from other threads. post() hands work over without
// waiting; ask() waits for the answer and fails once the loop has ended or dropped the question.
#pragma once

#include <glib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "veneer/result.hpp"

namespace veneer {

class MainThread {
    struct Token {};

  public:
    MainThread(Token, GMainContext* context, std::thread::id main)
        : context_(context), main_(main) {}

    // `context` is the context the main loop iterates; the caller is the main thread.
    static std::shared_ptr<MainThread> start(GMainContext* context);

    bool is_current() const { return std::this_thread::get_id() == main_; }
    bool running() const { return running_.load(std::memory_order_acquire); }
    // Called by the main thread when its loop has ended: pending and later requests fail.
    void stop();

    // Runs `work` at once on the main thread, or posts it there; false when the loop has ended.
    bool post(std::function<void()> work);

    template <class T>
    Result<T> ask(std::function<T()> question) {
        if (is_current()) {
            return question();
        }
        struct Answer {
            std::mutex mutex;
            std::condition_variable ready;
            std::optional<T> value;
            bool dropped = false;
        };
        auto answer = std::make_shared<Answer>();
        const bool posted = post_with_drop(
            [answer, question = std::move(question)] {
                T value = question();
                std::lock_guard lock(answer->mutex);
                answer->value = std::move(value);
                answer->ready.notify_all();
            },
            [answer] {
                std::lock_guard lock(answer->mutex);
                answer->dropped = true;
                answer->ready.notify_all();
            });
        if (!posted) {
            return make_error("the event loop is not running");
        }
        std::unique_lock lock(answer->mutex);
        while (!answer->value && !answer->dropped) {
            // The loop may end without running or freeing the request; look again now and then.
            if (answer->ready.wait_for(lock, std::chrono::milliseconds(50)) ==
                    std::cv_status::timeout &&
                !running()) {
                break;
            }
        }
        if (!answer->value) {
            return make_error("the event loop dropped the question");
        }
        return std::move(*answer->value);
    }

  private:
    bool post_with_drop(std::function<void()> work, std::function<void()> dropped);

    GMainContext* context_;
    std::thread::id main_;
    std::atomic<bool> running_{true};
};

}  // namespace veneer
