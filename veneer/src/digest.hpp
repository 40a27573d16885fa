// The SHA-256 digest by which a download note names its address (see wire.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "wire.hpp"

namespace veneer {

using Digest = std::array<std::uint8_t, wire::digest_size>;

Digest digest_of(std::string_view text);

}  // namespace veneer
