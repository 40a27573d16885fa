/*
 * Decodes base64 text into bytes through a 256-entry table built at compile time, which maps each
 * alphabet character to its 6-bit value and every other byte to a marker. Up to two trailing '='
 * are stripped first and checked against the length. Full groups of four characters then become
 * three bytes each, and a final group of two or three characters becomes one or two. The first
 * character outside the alphabet stops decoding with an error that shows the character and its
 * offset.
 */
#include "base64.hpp"

#include <array>
#include <string>

namespace veneer::plugins {

namespace {

// Marks bytes outside the alphabet; 0xff can never be a real value, since decoded values range
// over 0-63.
constexpr std::uint8_t invalid = 0xff;

constexpr std::array<std::uint8_t, 256> make_decoding_table() {
    std::array<std::uint8_t, 256> table{};
    // Filling first makes every byte missing from the alphabet come out invalid, '=' included.
    table.fill(invalid);
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        // The cast keeps the index in 0-255 for any char; for example 'a' gets 26 and '/' gets 63.
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}

constexpr auto decoding_table = make_decoding_table();

Error bad_character(std::string_view text, std::size_t at) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    // Printable ASCII is shown quoted and any other byte as its decimal number, so control or high
    // bytes never land raw in the message.
    const std::string shown = c >= 0x20 && c < 0x7f
                                  ? "'" + std::string(1, static_cast<char>(c)) + "'"
                                  : "byte " + std::to_string(c);
    return make_error("invalid base64: " + shown + " at offset " + std::to_string(at));
}

}  // namespace

Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    std::size_t length = text.size();
    // Up to two '=' close the text; anywhere else they are as wrong as any other stray byte.
    std::size_t padding = 0;
    // At most two are stripped, so a third '=' stays in the text and is refused as a bad character
    // below; for example "QQ==" leaves length 2 with padding 2.
    while (padding < 2 && length > 0 && text[length - 1] == '=') {
        --length;
        ++padding;
    }
    // Padded text must fill whole groups of four: "QQ=" (size 3) is refused, while the unpadded
    // "QQ" is accepted.
    if (padding > 0 && text.size() % 4 != 0) {
        return make_error("invalid base64: the padding does not complete a group of four");
    }
    // A lone leftover character holds only 6 bits, too few for a byte; for example "QUJDR" has
    // length 5, and 5 % 4 == 1.
    if (length % 4 == 1) {
        return make_error("invalid base64: the text ends in the middle of a byte");
    }

    std::vector<std::uint8_t> bytes;
    // Three bytes per full group, plus at most two from a final partial group.
    bytes.reserve(length / 4 * 3 + 2);
    std::size_t at = 0;
    for (; at + 4 <= length; at += 4) {
        std::uint32_t group = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const std::uint8_t value = decoding_table[static_cast<unsigned char>(text[at + i])];
            if (value == invalid)
                return bad_character(text, at + i);
            // Four 6-bit values fill the low 24 bits, with the first character in the highest
            // bits.
            group = group << 6 | value;
        }
        // Each cast keeps the low 8 bits, so the three shifts take the bytes from high to low.
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        bytes.push_back(static_cast<std::uint8_t>(group >> 8));
        bytes.push_back(static_cast<std::uint8_t>(group));
    }
    // A final group of two or three characters carries one or two bytes.
    const std::size_t rest = length - at;
    if (rest > 0) {
        std::uint32_t group = 0;
        for (std::size_t i = 0; i < rest; ++i) {
            const std::uint8_t value = decoding_table[static_cast<unsigned char>(text[at + i])];
            if (value == invalid)
                return bad_character(text, at + i);
            group = group << 6 | value;
        }
        // Moves a partial group's bits to where a full group's would sit. For "QQ", Q is 16, so
        // the group is 16 << 6 | 16 = 0x410; shifted by 12 that is 0x410000, and group >> 16 gives
        // 0x41, the byte 'A'.
        group <<= 6 * (4 - rest);
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        if (rest == 3)
            bytes.push_back(static_cast<std::uint8_t>(group >> 8));
    }
    return bytes;
}

}  // namespace veneer::plugins
