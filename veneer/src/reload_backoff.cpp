#include "reload_backoff.hpp"

#include <algorithm>

namespace veneer {

std::chrono::milliseconds ReloadBackoff::next_wait(Clock::time_point now) {
    const bool repeated = last_loss_ && now - *last_loss_ < quiet_run;
    last_loss_ = now;
    if (!repeated) {
        wait_ = std::chrono::milliseconds{0};
    } else if (wait_ == std::chrono::milliseconds{0}) {
        wait_ = first_repeat_wait;
    } else {
        wait_ = std::min(wait_ * 2, longest_wait);
    }
    return wait_;
}

}  // namespace veneer
