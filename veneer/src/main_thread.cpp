#include "main_thread.hpp"

namespace veneer {
namespace {

struct Task {
    std::function<void()> work;
    std::function<void()> dropped;
    bool ran = false;
};

gboolean run_task(gpointer data) {
    auto* task = static_cast<Task*>(data);
    task->work();
    task->ran = true;
    return G_SOURCE_REMOVE;
}

void free_task(gpointer data) {
    std::unique_ptr<Task> task(static_cast<Task*>(data));
    if (!task->ran && task->dropped) {
        task->dropped();
    }
}

}  // namespace

std::shared_ptr<MainThread> MainThread::start(GMainContext* context) {
    return std::make_shared<MainThread>(Token{}, context, std::this_thread::get_id());
}

void MainThread::stop() {
    running_.store(false, std::memory_order_release);
}

bool MainThread::post(std::function<void()> work) {
    if (is_current()) {
        if (!running())
            return false;
        work();
        return true;
    }
    return post_with_drop(std::move(work), nullptr);
}

bool MainThread::post_with_drop(std::function<void()> work, std::function<void()> dropped) {
    if (!running()) {
        return false;
    }
    auto task = std::make_unique<Task>(Task{std::move(work), std::move(dropped)});
    g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, run_task, task.release(), free_task);
    return true;
}

}  // namespace veneer
