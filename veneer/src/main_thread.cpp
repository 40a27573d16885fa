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
    // A source of the loop's context, never g_main_context_invoke: that runs the work on the
    // calling thread whenever no thread owns the context, as after the loop has ended.
    auto task = std::make_unique<Task>(Task{std::move(work), std::move(dropped)});
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_task, task.release(), free_task);
    g_source_attach(source, context_);
    g_source_unref(source);
    return true;
}

}  // namespace veneer
