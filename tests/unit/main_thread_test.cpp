#include "main_thread.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(MainThread, AnswersQuestionsFromOtherThreadsWhileTheLoopRuns) {
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    g_main_context_push_thread_default(context);
    auto main = veneer::MainThread::start(context);

    veneer::Result<int> answer = veneer::make_error("unset");
    bool posted_ran = false;
    std::thread other([&] {
        answer = main->ask<int>([] { return 42; });
        main->post([&] {
            posted_ran = true;
            g_main_loop_quit(loop);
        });
    });
    g_main_loop_run(loop);
    other.join();
    EXPECT_TRUE(answer.ok());
    EXPECT_EQ(answer.value(), 42);
    EXPECT_TRUE(posted_ran);

    main->stop();
    std::thread late([&] {
        EXPECT_FALSE(main->ask<int>([] { return 1; }).ok());
        EXPECT_FALSE(main->post([] {}));
    });
    late.join();
    g_main_context_pop_thread_default(context);
    g_main_loop_unref(loop);
    g_main_context_unref(context);
}

TEST(MainThread, AQuestionFailsWhenTheLoopEndsWithoutAnsweringIt) {
    GMainContext* context = g_main_context_new();
    auto main = veneer::MainThread::start(context);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        main->stop();
    });
    std::thread asker([&] { EXPECT_FALSE(main->ask<int>([] { return 1; }).ok()); });
    asker.join();
    stopper.join();
    g_main_context_unref(context);
}

// Work posted from another thread runs on the main thread only, also while no thread owns the
// loop's context (between the loop's end and the program's exit hooks, say): it waits there
// until the main thread dispatches the context again, or is dropped with it.
TEST(MainThread, PostedWorkNeverRunsOnThePostingThread) {
    // The program's loop runs the global default context, which is every thread's default too.
    GMainContext* context = g_main_context_default();
    auto main = veneer::MainThread::start(context);
    std::thread::id ran_on;
    std::thread other([&] {
        EXPECT_TRUE(main->post([&] { ran_on = std::this_thread::get_id(); }));
        EXPECT_EQ(ran_on, std::thread::id());  // nobody owns the context: still waiting
    });
    other.join();
    EXPECT_EQ(ran_on, std::thread::id());
    while (g_main_context_iteration(context, FALSE)) {
    }
    EXPECT_EQ(ran_on, std::this_thread::get_id());
}

}  // namespace
