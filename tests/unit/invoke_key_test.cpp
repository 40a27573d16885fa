/*
 * Checks the Z85 encoder against fixed byte-to-text pairs. Checks that drawn invocation keys are
 * twenty Z85 characters and differ from draw to draw. Checks that key comparison accepts only
 * identical text.
 */
#include "veneer/invoke_key.hpp"

#include <gtest/gtest.h>

#include <array>
#include <set>

namespace {

TEST(InvokeKey, Z85MatchesTheReferenceVector) {
    const std::array<std::uint8_t, 8> bytes{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    EXPECT_EQ(veneer::z85_encode(bytes), "HelloWorld");
}

// Each four bytes become five base-85 digits, most significant first. 84 is the largest single
// digit, the alphabet's last character '#', and 85 carries into the next place as "10".
TEST(InvokeKey, Z85WritesEachGroupMostSignificantDigitFirst) {
    EXPECT_EQ(veneer::z85_encode(std::array<std::uint8_t, 4>{0, 0, 0, 0}), "00000");
    EXPECT_EQ(veneer::z85_encode(std::array<std::uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF}), "%nSc0");
    EXPECT_EQ(veneer::z85_encode(std::array<std::uint8_t, 4>{0, 0, 0, 84}), "0000#");
    EXPECT_EQ(veneer::z85_encode(std::array<std::uint8_t, 4>{0, 0, 0, 85}), "00010");
}

// Twenty characters are four five-character groups, so each key holds sixteen bytes. A set of size
// 32 after 32 draws means no key repeated.
TEST(InvokeKey, EveryDrawIsATwentyCharacterZ85TextOfItsOwn) {
    std::set<std::string> keys;
    for (int i = 0; i < 32; ++i) {
        auto key = veneer::draw_invoke_key();
        ASSERT_TRUE(key.ok());
        ASSERT_EQ(key.value().size(), 20u);
        for (char c : key.value()) {
            EXPECT_NE(std::string_view("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVW"
                                       "XYZ.-:+=^!/*?&<>()[]{}@%$#")
                          .find(c),
                      std::string_view::npos);
        }
        keys.insert(key.value());
    }
    EXPECT_EQ(keys.size(), 32u);
}

TEST(InvokeKey, ComparisonIsExact) {
    EXPECT_TRUE(veneer::keys_equal("abcdefghij0123456789", "abcdefghij0123456789"));
    // Unequal cases: a differing last character, one character fewer, and an empty text.
    EXPECT_FALSE(veneer::keys_equal("abcdefghij0123456789", "abcdefghij012345678A"));
    EXPECT_FALSE(veneer::keys_equal("abcdefghij0123456789", "abcdefghij012345678"));
    EXPECT_FALSE(veneer::keys_equal("abcdefghij0123456789", ""));
}

}  // namespace
