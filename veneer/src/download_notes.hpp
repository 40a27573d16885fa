// The download notes a page's clicks have sent and the navigations they announce are still to
// come. A note names its address by length and SHA-256 digest, never by its text, so that a large
// data: address costs the window nothing until its navigation; a note goes when that navigation
// is decided, when it is older than `lifetime`, or when more than `most` are waiting.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>
#include <vector>

#include "digest.hpp"
#include "posted_message.hpp"

namespace veneer {

class DownloadNotes {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t most = 16;
    static constexpr std::chrono::seconds lifetime{30};

    void add(const PostedNote& note, Clock::time_point now);
    // True (once) when a note named `address`: its navigation is a download.
    bool take(std::string_view address, Clock::time_point now);
    std::size_t size() const { return notes_.size(); }

  private:
    struct Waiting {
        PostedNote note;
        Clock::time_point sent;
    };
    void drop_old(Clock::time_point now);
    std::vector<Waiting> notes_;
};

}  // namespace veneer
