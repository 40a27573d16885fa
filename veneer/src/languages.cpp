/*
 * Turns locale names into web language tags. Each name loses its codeset and modifier, and C and
 * POSIX are dropped. The rest must be alphanumeric parts of one to eight characters joined by '_'
 * or '-', which are rejoined with '-'.
 */
#include "languages.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

namespace veneer {
namespace {

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// language[_territory][.codeset][@modifier]; the codeset and modifier say nothing about the
// language a page should speak.
std::optional<std::string> tag_of(std::string_view name) {
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX")
        return std::nullopt;
    std::string tag;
    // Splits on '_' or '-'. An empty part, as in "en__US", or a trailing separator, as in "en_",
    // rejects the whole name.
    for (std::string_view rest = name; !rest.empty();) {
        const auto end = std::min(rest.find_first_of("_-"), rest.size());
        const std::string_view part = rest.substr(0, end);
        if (part.empty() || part.size() > 8 ||
            !std::all_of(part.begin(), part.end(), is_ascii_alnum))
            return std::nullopt;
        if (!tag.empty())
            tag += '-';
        tag += part;
        if (end == rest.size())
            break;
        rest.remove_prefix(end + 1);
        if (rest.empty())
            return std::nullopt;
    }
    return tag;
}

}  // namespace

std::vector<std::string> language_tags(std::span<const char* const> locale_names) {
    std::vector<std::string> tags;
    for (const char* name : locale_names) {
        if (name == nullptr)
            continue;
        // Unusable names and tags already seen are skipped, so "en_US.UTF-8", "en_US", "en", "C"
        // yield "en-US", "en".
        auto tag = tag_of(name);
        if (tag && std::find(tags.begin(), tags.end(), *tag) == tags.end())
            tags.push_back(std::move(*tag));
    }
    return tags;
}

}  // namespace veneer
