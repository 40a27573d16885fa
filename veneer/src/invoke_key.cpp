/*
 * Draws a key of 16 random bytes from getentropy and writes it out as 20 characters of Z85 text,
 * each group of four bytes becoming five characters. Keys are compared by looking at every byte,
 * even after a mismatch.
 */
#include "veneer/invoke_key.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace veneer {
namespace {
constexpr std::string_view z85_alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}

std::string z85_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() / 4 * 5);
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        // The four bytes form one big-endian number, written as five base-85 digits with the most
        // significant first: the bytes 00 00 00 55 give 85, which becomes "00010".
        std::uint32_t value = (std::uint32_t{bytes[i]} << 24) |
                              (std::uint32_t{bytes[i + 1]} << 16) |
                              (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
        char digits[5];
        for (int d = 4; d >= 0; --d) {
            digits[d] = z85_alphabet[value % 85];
            value /= 85;
        }
        out.append(digits, 5);
    }
    return out;
}

Result<std::string> draw_invoke_key() {
    std::array<std::uint8_t, 16> bytes{};
    if (getentropy(bytes.data(), bytes.size()) != 0) {
        return make_error(std::strerror(errno));
    }
    return z85_encode(bytes);
}

bool keys_equal(std::string_view expected, std::string_view given) {
    if (expected.size() != given.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        difference |= static_cast<unsigned char>(expected[i] ^ given[i]);
    }
    return difference == 0;
}

}  // namespace veneer
