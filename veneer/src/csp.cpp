// The policy header of a served page and the style nonce that goes with it.
#include "veneer/csp.hpp"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <system_error>
#include <variant>

#include "veneer/fatal.hpp"

namespace veneer {
namespace {

// Lets a std::unique_ptr free GLib-allocated text with g_free.
struct GFreeDeleter {
    void operator()(gchar* text) const { g_free(text); }
};
using GlibText = std::unique_ptr<gchar, GFreeDeleter>;

// Sixteen random bytes, which base64 turns into 24 characters, the last two of them padding.
constexpr std::size_t style_nonce_bytes = 16;

// The white space that separates a directive's name and sources.
bool is_policy_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Strips policy white space from both ends; a directive of nothing but spaces becomes empty, and
// csp_header then drops it.
std::string_view trim(std::string_view text) {
    while (!text.empty() && is_policy_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_policy_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The text before the first policy space, or the whole directive when it has none: "script-src
// 'self'" gives "script-src".
std::string_view directive_name(std::string_view directive) {
    const auto end = std::find_if(directive.begin(), directive.end(), is_policy_space);
    return directive.substr(0, static_cast<std::size_t>(end - directive.begin()));
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Ignores ASCII case only, so "Script-Src" matches "script-src"; every other byte must be equal.
bool same_directive_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

// A directive may take added sources unless modification is off as a whole or its name is on the
// disabled list, matched without regard to case.
bool may_extend(std::string_view name, const CspModification& modification) {
    if (modification.disabled) {
        return false;
    }
    return std::none_of(
        modification.disabled_directives.begin(), modification.disabled_directives.end(),
        [name](const std::string& disabled) { return same_directive_name(name, disabled); });
}

// Appends the source text of every entry of the given kind, each after one space, in the list's
// own order.
void append_sources(std::string& header, const PageHashList& hashes, CspHashKind kind) {
    hashes.for_each([&](const CspHashEntry& entry) {
        if (entry.kind == kind) {
            header += ' ';
            header += entry.source;
        }
    });
}

}  // namespace

// A plain bool turns modification off or on for every directive; a list leaves it on except for
// the directives it names.
CspModification csp_modification(const SecurityConfig& security) {
    if (const bool* whole = std::get_if<bool>(&security.disable_csp_modification)) {
        return CspModification{.disabled = *whole, .disabled_directives = {}};
    }
    return CspModification{.disabled = false,
                           .disabled_directives = std::get<std::vector<std::string>>(
                               security.disable_csp_modification)};
}

// Rebuilds the policy one ';'-separated directive at a time, trimmed and joined by "; ", with
// empty directives dropped: " default-src 'self';; style-src 'self' " becomes "default-src 'self';
// style-src 'self' 'nonce-N'" and then the style hashes, N being style_nonce. Each admitted
// script-src or style-src is extended, a repeated one each time; other directives pass unchanged.
std::string csp_header(std::string_view policy, const PageHashList& hashes,
                       std::string_view style_nonce, CspModification modification) {
    std::string header;
    std::size_t start = 0;
    // The <= lets the text after the last ';' be read; a trailing ';' leaves an empty last piece,
    // after which start passes the end and the loop stops. An empty policy gives an empty header.
    while (start <= policy.size()) {
        const std::size_t end = std::min(policy.find(';', start), policy.size());
        const std::string_view directive = trim(policy.substr(start, end - start));
        start = end + 1;
        if (directive.empty()) {
            continue;
        }
        if (!header.empty()) {
            header += "; ";
        }
        header += directive;
        const std::string_view name = directive_name(directive);
        if (!may_extend(name, modification)) {
            continue;
        }
        if (same_directive_name(name, "script-src")) {
            append_sources(header, hashes, CspHashKind::script);
        } else if (same_directive_name(name, "style-src")) {
            header += " 'nonce-";
            header += style_nonce;
            header += '\'';
            append_sources(header, hashes, CspHashKind::style);
        }
    }
    return header;
}

std::string make_style_nonce() {
    std::array<std::uint8_t, style_nonce_bytes> random{};
    if (getentropy(random.data(), random.size()) != 0) {
        // A guessable nonce would let injected styles through; there is no safe page without one.
        fatal("unable to read random bytes for a style nonce",
              std::error_code(errno, std::generic_category()).message());
    }
    // g_base64_encode returns newly allocated text, which GlibText frees after it is copied into
    // the returned string.
    const GlibText encoded(g_base64_encode(random.data(), random.size()));
    return std::string(encoded.get());
}

// Replaces every occurrence of the placeholder with the nonce. The search stays in the original
// html, past each match, so an inserted nonce is never searched itself; html without the
// placeholder is left as it is, and nothing is allocated.
void replace_style_nonce(std::string& html, std::string_view nonce) {
    std::size_t found = html.find(style_nonce_placeholder);
    if (found == std::string::npos) {
        return;
    }
    std::string replaced;
    replaced.reserve(html.size());
    std::size_t copied = 0;
    while (found != std::string::npos) {
        replaced.append(html, copied, found - copied);
        replaced += nonce;
        copied = found + style_nonce_placeholder.size();
        found = html.find(style_nonce_placeholder, copied);
    }
    replaced.append(html, copied);
    html = std::move(replaced);
}

}  // namespace veneer
