// The shell's own version, which pages read with "plugin:app|veneer_version".
#pragma once

#include <string_view>

namespace veneer {

inline constexpr std::string_view veneer_version = "0.1.0";

}  // namespace veneer
