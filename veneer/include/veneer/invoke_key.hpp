// The bridge's invoke key: 16 bytes from the system's entropy source, written in Z85 (20
// characters). Drawn afresh at every start; a page message must carry it to be heard.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "veneer/result.hpp"

namespace veneer {

// Z85 of a byte string whose length is a multiple of four (big-endian groups of four bytes).
std::string z85_encode(std::span<const std::uint8_t> bytes);

Result<std::string> draw_invoke_key();

// Compares in time that depends only on the lengths, so a page cannot learn the key by timing.
bool keys_equal(std::string_view expected, std::string_view given);

}  // namespace veneer
