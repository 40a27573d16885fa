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

}  // namespace
