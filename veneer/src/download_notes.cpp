/*
 * Keeps a bounded, time-limited list of waiting notes. add and take both drop notes older than
 * lifetime first, so expiry needs no timer, and take removes the first note whose length and
 * digest both match.
 */
#include "download_notes.hpp"

#include <algorithm>
#include <optional>

namespace veneer {

void DownloadNotes::drop_old(Clock::time_point now) {
    std::erase_if(notes_, [now](const Waiting& waiting) { return now - waiting.sent > lifetime; });
}

void DownloadNotes::add(const PostedNote& note, Clock::time_point now) {
    drop_old(now);
    notes_.push_back({note, now});
    // add appends, so the oldest note is at the front; a seventeenth waiting note pushes out the
    // first.
    if (notes_.size() > most)
        notes_.erase(notes_.begin());
}

bool DownloadNotes::take(std::string_view address, Clock::time_point now) {
    drop_old(now);
    // Only an address of a waiting note's length is hashed, once.
    std::optional<Digest> digest;
    for (auto it = notes_.begin(); it != notes_.end(); ++it) {
        if (it->note.length != address.size())
            continue;
        if (!digest)
            digest = digest_of(address);
        if (it->note.digest == *digest) {
            notes_.erase(it);
            return true;
        }
    }
    return false;
}

}  // namespace veneer
