/*
 * Death tests check that veneer::fatal ends the process with a report naming the calling thread,
 * the source position and the message. Plain tests check that spawn_thread gives its body the
 * stack size it asked for, and that an impossible size comes back as an error carrying the
 * system's words.
 */
#include "veneer/fatal.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "veneer/thread.hpp"

namespace {

TEST(FatalDeathTest, ReportNamesTheThreadThePositionAndTheCause) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The expected line is the lambda's own line, so the report must carry the position of the
    // fatal call itself; moving the lambda off the next line breaks the match.
    const int line = __LINE__ + 1;
    auto fail = [] { veneer::fatal("it broke", "because"); };
    EXPECT_DEATH(fail(), "^thread 'main' failed at tests/unit/fatal_test.cpp:" +
                             std::to_string(line) + ":[0-9]+:\nit broke: because\n");
}

TEST(FatalDeathTest, ReportOnANamedThreadNamesIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto thread = veneer::spawn_thread({.name = "veneer-context", .stack_size = 8 << 20},
                                               [] { veneer::fatal("no context"); });
            thread->join();
        },
        "thread 'veneer-context' failed at tests/unit/fatal_test.cpp:[0-9]+:[0-9]+:\nno context\n");
}

TEST(Thread, RunsItsBodyWithTheAskedStack) {
    std::size_t stack = 0;
    auto thread = veneer::spawn_thread({.name = "probe", .stack_size = 8 << 20}, [&stack] {
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
    });
    ASSERT_TRUE(thread.ok());
    thread->join();
    EXPECT_GE(stack, std::size_t{8} << 20);
}

TEST(Thread, AnImpossibleStackIsAnErrorWithTheSystemsWords) {
    auto thread = veneer::spawn_thread({.name = "", .stack_size = std::size_t{1} << 62}, [] {});
    ASSERT_FALSE(thread.ok());
    EXPECT_FALSE(thread.error().message.empty());
}

}  // namespace
