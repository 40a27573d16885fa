#include "veneer/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>

#include "lib.hpp"

namespace {

// The stack size the running thread was given, as the thread library reports it.
std::size_t own_stack_size() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return 0;
    std::size_t size = 0;
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
    return size;
}

std::size_t stack_size_of_a_thread(veneer::ThreadOptions options) {
    std::size_t seen = 0;
    auto thread = veneer::spawn_thread(std::move(options), [&seen] { seen = own_stack_size(); });
    EXPECT_TRUE(thread.ok()) << (thread ? "" : thread.error().message);
    if (thread)
        thread->join();
    return seen;
}

std::size_t default_stack_size() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    std::size_t size = 0;
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
    return size;
}

TEST(SpawnThread, GivesTheThreadTheStackItAsksFor) {
    for (const std::size_t size : {std::size_t{512} << 10, std::size_t{2} << 20,
                                   std::size_t{8} << 20, std::size_t{16} << 20}) {
        EXPECT_EQ(stack_size_of_a_thread({.name = "", .stack_size = size}), size) << size;
    }
    EXPECT_EQ(stack_size_of_a_thread({}), default_stack_size());
}

TEST(SpawnThread, RefusesAStackBelowTheSystemsMinimum) {
    auto thread = veneer::spawn_thread({.name = "", .stack_size = 1}, [] {});
    EXPECT_FALSE(thread.ok());
}

TEST(RevealThread, RunsOnATwoMebibyteStack) {
    EXPECT_EQ(stack_size_of_a_thread(ostrel::reveal_thread_options()), std::size_t{2} << 20);
    EXPECT_TRUE(ostrel::reveal_thread_options().name.empty());
}

}  // namespace
