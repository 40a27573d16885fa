// How long the web view waits before it loads its start page again after losing its page: at
// once the first time, then 1 s, 2 s, 4 s, ... up to a minute while the losses follow each other,
// and at once again after a few quiet minutes. A page that keeps crashing the engine so costs the
// machine one reload a minute.
#pragma once

#include <chrono>
#include <optional>

namespace veneer {

class ReloadBackoff {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds first_repeat_wait{1000};
    static constexpr std::chrono::milliseconds longest_wait{60'000};
    static constexpr std::chrono::minutes quiet_run{3};

    // The wait before the reload for a loss at `now`.
    std::chrono::milliseconds next_wait(Clock::time_point now);

  private:
    std::optional<Clock::time_point> last_loss_;
    std::chrono::milliseconds wait_{0};
};

}  // namespace veneer
