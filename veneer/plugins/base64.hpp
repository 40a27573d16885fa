// Decoding of the base64 text in which pages send file contents over the bridge (the standard
// alphabet of RFC 4648, as the page's btoa writes it; the padding may be left off).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "veneer/result.hpp"

namespace veneer::plugins {

// The bytes, or an error naming the first offending character; never a partial result.
Result<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace veneer::plugins
