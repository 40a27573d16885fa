#include "reload_backoff.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using namespace std::chrono_literals;
using veneer::ReloadBackoff;

struct BackoffCase {
    const char* what;
    std::vector<std::chrono::milliseconds> gaps;   // between one loss and the next
    std::vector<std::chrono::milliseconds> waits;  // the wait for each loss
};

class Backoff : public testing::TestWithParam<BackoffCase> {};

TEST_P(Backoff, GrowsWhileLossesRepeatAndStartsAgainAfterAQuietRun) {
    const auto& c = GetParam();
    ReloadBackoff backoff;
    auto now = ReloadBackoff::Clock::time_point{} + 1000h;
    std::vector<std::chrono::milliseconds> waits{backoff.next_wait(now)};
    for (auto gap : c.gaps) {
        now += gap;
        waits.push_back(backoff.next_wait(now));
    }
    EXPECT_EQ(waits, c.waits) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, Backoff,
                         testing::Values(BackoffCase{"a single loss reloads at once", {}, {0ms}},
                                         BackoffCase{
                                             "losses in a row double the wait",
                                             {1s, 2s, 3s, 5s, 9s},
                                             {0ms, 1000ms, 2000ms, 4000ms, 8000ms, 16000ms}},
                                         BackoffCase{"the wait stops at a minute",
                                                     {0s, 0s, 0s, 0s, 0s, 0s, 0s, 0s, 0s},
                                                     {0ms, 1000ms, 2000ms, 4000ms, 8000ms, 16000ms,
                                                      32000ms, 60000ms, 60000ms, 60000ms}},
                                         BackoffCase{"a minute apart still counts as a row",
                                                     {61s, 61s, 61s},
                                                     {0ms, 1000ms, 2000ms, 4000ms}},
                                         BackoffCase{"just under the quiet run keeps the count",
                                                     {1s, 3min - 1ms},
                                                     {0ms, 1000ms, 2000ms}},
                                         BackoffCase{"a quiet run of three minutes starts again",
                                                     {1s, 1s, 3min, 1s},
                                                     {0ms, 1000ms, 2000ms, 0ms, 1000ms}}));

}  // namespace
