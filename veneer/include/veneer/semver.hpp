// Semantic Versioning 2.0.0 versions.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "veneer/result.hpp"

namespace veneer {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;
    std::vector<std::string> build_metadata;

    // major.minor.patch, optional "-" pre-release identifiers, optional "+" build metadata.
    static Result<Version> parse(std::string_view text);
    std::string to_string() const;

    // Precedence as the standard defines it; build metadata is ignored.
    friend std::strong_ordering operator<=>(const Version& a, const Version& b);
    friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

}  // namespace veneer
