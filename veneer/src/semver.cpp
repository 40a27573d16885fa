#include "veneer/semver.hpp"

#include <algorithm>
#include <charconv>

namespace veneer {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_numeric(std::string_view identifier) {
    return std::all_of(identifier.begin(), identifier.end(), is_digit);
}

Error malformed(std::string_view text, std::string_view why) {
    return make_error("invalid semantic version \"" + std::string(text) +
                      "\": " + std::string(why));
}

// A number of the version core: digits, no leading zero, within 64 bits.
Result<std::uint64_t> parse_number(std::string_view whole, std::string_view digits) {
    if (digits.empty() || !is_numeric(digits)) {
        return malformed(whole, "major, minor and patch must be numbers");
    }
    if (digits.size() > 1 && digits[0] == '0') {
        return malformed(whole, "a number must not have a leading zero");
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return malformed(whole, "a number does not fit in 64 bits");
    }
    return value;
}

// Dot-separated identifiers, none empty, made of [0-9A-Za-z-]; numeric pre-release
// identifiers carry no leading zero, build metadata identifiers may.
Result<std::vector<std::string>> parse_identifiers(std::string_view whole, std::string_view list,
                                                   bool pre_release) {
    std::vector<std::string> identifiers;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = list.find('.', start);
        const std::string_view identifier = list.substr(start, dot - start);
        if (identifier.empty()) {
            return malformed(whole, "empty identifier");
        }
        if (!std::all_of(identifier.begin(), identifier.end(), is_identifier_char)) {
            return malformed(whole, "identifiers hold only ASCII letters, digits and hyphens");
        }
        if (pre_release && identifier.size() > 1 && identifier[0] == '0' &&
            is_numeric(identifier)) {
            return malformed(whole, "a numeric identifier must not have a leading zero");
        }
        identifiers.emplace_back(identifier);
        if (dot == std::string_view::npos) {
            return identifiers;
        }
        start = dot + 1;
    }
}

// Numeric identifiers rank below alphanumeric ones and compare as numbers of any length
// (they have no leading zeros, so the longer one is larger); others compare byte by byte.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    const bool a_numeric = is_numeric(a);
    const bool b_numeric = is_numeric(b);
    if (a_numeric && b_numeric) {
        if (a.size() != b.size()) {
            return a.size() <=> b.size();
        }
        return a.compare(b) <=> 0;
    }
    if (a_numeric != b_numeric) {
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.compare(b) <=> 0;
}

void append_identifiers(std::string& out, char lead, const std::vector<std::string>& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        out += i == 0 ? lead : '.';
        out += list[i];
    }
}

}  // namespace

Result<Version> Version::parse(std::string_view text) {
    std::string_view core = text;
    std::string_view pre_release;
    std::string_view build;
    bool has_pre_release = false;
    bool has_build = false;

    if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
        has_build = true;
        build = core.substr(plus + 1);
        core = core.substr(0, plus);
    }
    if (const std::size_t hyphen = core.find('-'); hyphen != std::string_view::npos) {
        has_pre_release = true;
        pre_release = core.substr(hyphen + 1);
        core = core.substr(0, hyphen);
    }

    const std::size_t first_dot = core.find('.');
    const std::size_t second_dot =
        first_dot == std::string_view::npos ? first_dot : core.find('.', first_dot + 1);
    if (second_dot == std::string_view::npos) {
        return malformed(text, "expected major.minor.patch");
    }
    auto major = parse_number(text, core.substr(0, first_dot));
    if (!major)
        return major.error();
    auto minor = parse_number(text, core.substr(first_dot + 1, second_dot - first_dot - 1));
    if (!minor)
        return minor.error();
    auto patch = parse_number(text, core.substr(second_dot + 1));
    if (!patch)
        return patch.error();

    Version version;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    if (has_pre_release) {
        auto identifiers = parse_identifiers(text, pre_release, true);
        if (!identifiers)
            return identifiers.error();
        version.pre_release = std::move(identifiers).value();
    }
    if (has_build) {
        auto identifiers = parse_identifiers(text, build, false);
        if (!identifiers)
            return identifiers.error();
        version.build_metadata = std::move(identifiers).value();
    }
    return version;
}

std::string Version::to_string() const {
    std::string out =
        std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
    append_identifiers(out, '-', pre_release);
    append_identifiers(out, '+', build_metadata);
    return out;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
    if (const auto order = a.major <=> b.major; order != 0)
        return order;
    if (const auto order = a.minor <=> b.minor; order != 0)
        return order;
    if (const auto order = a.patch <=> b.patch; order != 0)
        return order;
    // A release ranks above every pre-release of the same core.
    if (a.pre_release.empty() != b.pre_release.empty()) {
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (const auto order = compare_identifier(a.pre_release[i], b.pre_release[i]); order != 0) {
            return order;
        }
    }
    return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace veneer
