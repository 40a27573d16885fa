/*
 * Checks DownloadNotes: a posted note holds an address's length and digest, take succeeds once for
 * the exact address noted, notes older than lifetime are dropped, and at most "most" wait, the
 * oldest pushed out first. Times are passed in from a fixed start so nothing depends on the real
 * clock.
 */
#include "download_notes.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using veneer::DownloadNotes;

veneer::PostedNote note_of(std::string_view address) {
    // The note holds the length and digest, not the address, so "two" against "one" (same length)
    // must still miss.
    return {address.size(), veneer::digest_of(address)};
}

const DownloadNotes::Clock::time_point start{};

TEST(DownloadNotes, AnAddressIsTakenOnceAndOnlyWhenNoted) {
    DownloadNotes notes;
    notes.add(note_of("data:text/plain,one"), start);
    EXPECT_FALSE(notes.take("data:text/plain,two", start)) << "same length, other address";
    EXPECT_FALSE(notes.take("data:text/plain,one!", start)) << "other length";
    EXPECT_TRUE(notes.take("data:text/plain,one", start));
    EXPECT_FALSE(notes.take("data:text/plain,one", start)) << "taken already";
}

TEST(DownloadNotes, OldNotesGo) {
    DownloadNotes notes;
    notes.add(note_of("blob:https://www.ostrel.test/1"), start);
    notes.add(note_of("blob:https://www.ostrel.test/2"), start + DownloadNotes::lifetime);
    // At later, the first note is past lifetime while the second is exactly lifetime old and still
    // taken.
    const auto later = start + DownloadNotes::lifetime + std::chrono::seconds(1);
    EXPECT_FALSE(notes.take("blob:https://www.ostrel.test/1", later));
    EXPECT_TRUE(notes.take("blob:https://www.ostrel.test/2", later));
    EXPECT_EQ(notes.size(), 0u);
}

TEST(DownloadNotes, AtMostSoManyWaitTheOldestGoingFirst) {
    DownloadNotes notes;
    // The loop adds most + 1 notes, so "data:,0", the oldest, is pushed out.
    for (std::size_t i = 0; i <= DownloadNotes::most; ++i) {
        notes.add(note_of("data:," + std::to_string(i)), start);
    }
    EXPECT_EQ(notes.size(), DownloadNotes::most);
    EXPECT_FALSE(notes.take("data:,0", start));
    EXPECT_TRUE(notes.take("data:,1", start));
    EXPECT_TRUE(notes.take("data:," + std::to_string(DownloadNotes::most), start));
}

}  // namespace
