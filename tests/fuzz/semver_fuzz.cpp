// Semantic versions: the parser accepts exactly the grammar of Semantic Versioning 2.0.0 (with
// numbers bounded to 64 bits), a parsed version prints back as the text it came from, and the
// ordering is a total order that ignores build metadata. Input: up to three versions, one a
// line.
#include <array>
#include <string>

#include "fuzz.hpp"
#include "veneer/semver.hpp"

namespace {

bool digits_only(std::string_view s) {
    if (s.empty())
        return false;
    for (const char c : s) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

bool identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool number_fits(std::string_view s) {
    if (!digits_only(s) || (s.size() > 1 && s[0] == '0'))
        return false;
    const std::string_view max = "18446744073709551615";
    return s.size() < max.size() || (s.size() == max.size() && s <= max);
}

bool identifiers(std::string_view list, bool pre_release) {
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = list.find('.', start);
        const std::string_view id = list.substr(start, dot - start);
        if (id.empty())
            return false;
        for (const char c : id) {
            if (!identifier_char(c))
                return false;
        }
        if (pre_release && digits_only(id) && id.size() > 1 && id[0] == '0')
            return false;
        if (dot == std::string_view::npos)
            return true;
        start = dot + 1;
    }
}

// The grammar, read left to right: core, then "-" and the pre-release up to the first "+",
// then "+" and the build metadata.
bool valid(std::string_view text) {
    std::array<std::string_view, 3> numbers;
    for (std::size_t i = 0; i < 3; ++i) {
        std::size_t end = 0;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        numbers[i] = text.substr(0, end);
        if (!number_fits(numbers[i]))
            return false;
        text.remove_prefix(end);
        if (i < 2) {
            if (text.empty() || text[0] != '.')
                return false;
            text.remove_prefix(1);
        }
    }
    if (!text.empty() && text[0] == '-') {
        const std::size_t plus = text.find('+');
        if (!identifiers(text.substr(1, plus == std::string_view::npos ? plus : plus - 1), true))
            return false;
        text = plus == std::string_view::npos ? std::string_view() : text.substr(plus);
    }
    if (!text.empty() && text[0] == '+') {
        return identifiers(text.substr(1), false);
    }
    return text.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    std::array<std::string_view, 3> texts{input.part(), input.part(), input.part()};
    std::vector<veneer::Version> versions;
    for (const std::string_view text : texts) {
        auto version = veneer::Version::parse(text);
        FUZZ_CHECK(version.ok() == valid(text));
        if (!version)
            continue;
        // Numbers carry no leading zeros, so the text is the one way of writing the version.
        FUZZ_CHECK(version->to_string() == text);
        auto again = veneer::Version::parse(version->to_string());
        FUZZ_CHECK(again.ok());
        FUZZ_CHECK(again->major == version->major && again->minor == version->minor &&
                   again->patch == version->patch && again->pre_release == version->pre_release &&
                   again->build_metadata == version->build_metadata);
        FUZZ_CHECK((*version <=> *again) == 0);
        versions.push_back(std::move(version).value());
    }
    for (const auto& a : versions) {
        veneer::Version stripped = a;
        stripped.build_metadata.clear();
        FUZZ_CHECK((a <=> stripped) == 0);
        for (const auto& b : versions) {
            const auto ab = a <=> b;
            const auto ba = b <=> a;
            FUZZ_CHECK((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0));
            FUZZ_CHECK((ab == 0) == (a == b));
            if (ab == 0) {
                FUZZ_CHECK(a.major == b.major && a.minor == b.minor && a.patch == b.patch &&
                           a.pre_release == b.pre_release);
            }
            for (const auto& c : versions) {
                if (ab <= 0 && (b <=> c) <= 0)
                    FUZZ_CHECK((a <=> c) <= 0);
            }
        }
    }
    return 0;
}
