/*
 * Checks decode_base64 three ways: known texts must decode to given bytes, malformed texts must
 * fail with a message naming the fault and its offset, and GLib-encoded data must round-trip. The
 * round trips cover every length from 0 to 256 over all byte values, plus a ten-mebibyte random
 * buffer. Two parameterised suites feed Decoded and Refused cases through one assertion body each.
 * The encoded helper produces the input for the round trips, so those cases need no hand-written
 * expected text.
 */
#include "../plugins/base64.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using veneer::plugins::decode_base64;

// Builds the expected value as unsigned bytes so it compares directly with the decoder's vector;
// for example "\xfb" becomes 251, not a negative char.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// GLib's encoder stands in for the page's btoa.
std::string encoded(const std::vector<std::uint8_t>& bytes) {
    // g_base64_encode returns a newly allocated string that the caller releases with g_free, so
    // the text is copied into a std::string before it is freed.
    gchar* text = g_base64_encode(bytes.data(), bytes.size());
    std::string out(text);
    g_free(text);
    return out;
}

// Pairs a base64 text with the bytes it must decode to; both views refer to string literals that
// live for the whole run.
struct Decoded {
    std::string_view text;
    std::string_view bytes;
};

class Base64Decodes : public ::testing::TestWithParam<Decoded> {};

TEST_P(Base64Decodes, ToTheBytesItEncodes) {
    const auto decoded = decode_base64(GetParam().text);
    // ASSERT ends the test here, so value() is never read from a failed result, and the decoder's
    // error message is printed with the failure.
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(decoded.value(), bytes_of(GetParam().bytes));
}

// Covers the empty text, two, one and no padding characters, unpadded remainders of two and three
// characters, and the '+' and '/' characters of the standard alphabet.
INSTANTIATE_TEST_SUITE_P(Texts, Base64Decodes,
                         ::testing::Values(Decoded{"", ""}, Decoded{"Zg==", "f"},
                                           Decoded{"Zm8=", "fo"}, Decoded{"Zm9v", "foo"},
                                           Decoded{"Zm9vYmFy", "foobar"},
                                           // Unpadded, as some encoders write it.
                                           Decoded{"Zg", "f"}, Decoded{"Zm8", "fo"},
                                           Decoded{"+/+/", "\xfb\xff\xbf"}));

struct Refused {
    std::string_view text;
    std::string_view message;
};

class Base64Refuses : public ::testing::TestWithParam<Refused> {};

TEST_P(Base64Refuses, WithAnErrorThatSaysWhere) {
    const auto decoded = decode_base64(GetParam().text);
    ASSERT_FALSE(decoded.ok());
    // Messages must match character for character, so any change to the wording or to how offsets
    // are counted breaks these cases.
    EXPECT_EQ(decoded.error().message, GetParam().message);
}

// Offsets count from zero: in "Zm9v!A==" the '!' is the fifth character, offset 4. A padded group
// followed by more text fails at its first '=', offset 2. An unprintable character is reported by
// its decimal value, as the newline is byte 10.
INSTANTIATE_TEST_SUITE_P(
    Texts, Base64Refuses,
    ::testing::Values(Refused{"Zg=",
                              "invalid base64: the padding does not complete a group of four"},
                      Refused{"Zm9vY", "invalid base64: the text ends in the middle of a byte"},
                      Refused{"Zm9v!A==", "invalid base64: '!' at offset 4"},
                      Refused{"Zm 9", "invalid base64: ' ' at offset 2"},
                      Refused{"Zg==Zg==", "invalid base64: '=' at offset 2"},
                      Refused{"Zm9-", "invalid base64: '-' at offset 3"},  // the URL alphabet
                      Refused{std::string_view("Zm\n9", 4), "invalid base64: byte 10 at offset 2"},
                      Refused{"Z===", "invalid base64: '=' at offset 1"}));

// Lengths 0 to 256 give every remainder modulo three, so the decoder meets each padding form GLib
// writes, and the longest run contains all 256 byte values.
TEST(Base64, EveryByteValueAndEveryLengthRoundTrips) {
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<std::uint8_t>(i);
    for (std::size_t length = 0; length <= all.size(); ++length) {
        const std::vector<std::uint8_t> bytes(all.begin(), all.begin() + length);
        const auto decoded = decode_base64(encoded(bytes));
        ASSERT_TRUE(decoded.ok()) << length;
        EXPECT_EQ(decoded.value(), bytes) << length;
    }
}

TEST(Base64, DecodesTenMebibytes) {
    // 10 << 20 is 10 × 1,048,576 = 10,485,760 bytes; the fixed seed 7 fills the buffer with the
    // same values on every run.
    std::vector<std::uint8_t> bytes(10 << 20);
    std::mt19937 random(7);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    const auto decoded = decode_base64(encoded(bytes));
    ASSERT_TRUE(decoded.ok());
    // Comparing with == inside EXPECT_TRUE reports only true or false, so a mismatch does not
    // print two ten-mebibyte vectors.
    EXPECT_TRUE(decoded.value() == bytes);
}

}  // namespace
