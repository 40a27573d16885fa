// File contents as pages send them over the bridge: base64 text (the cheap form for large
// payloads) or an array of byte values 0-255.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "veneer/result.hpp"

namespace veneer::plugins {

// The bytes of argument `name` of `args`. A base64 string is taken out of `args` as it is
// decoded, so a large payload is not held twice.
Result<std::vector<std::uint8_t>> take_file_contents(nlohmann::json& args, std::string_view name);

}  // namespace veneer::plugins
