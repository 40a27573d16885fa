// The Content-Security-Policy header of a served page: the configured policy with the page's
// script hashes added to "script-src" and its style nonce and hashes to "style-src", plus the
// per-response style nonce that the page's placeholder is replaced with.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "veneer/assets.hpp"
#include "veneer/config.hpp"

namespace veneer {

// Which directives the shell may extend (the configuration can switch this off, whole or per
// directive).
struct CspModification {
    bool disabled = false;
    std::span<const std::string> disabled_directives;
};

// The modification rule of a configuration; it refers to `security`, which must outlive it.
CspModification csp_modification(const SecurityConfig& security);

// Directives keep the policy's order and are joined with "; "; empty ones are dropped and none
// is added. Directive names match ASCII case-insensitively, as the web view reads them.
std::string csp_header(std::string_view policy, const PageHashList& hashes,
                       std::string_view style_nonce, CspModification modification = {});

// A fresh random nonce for one served page (base64 of 16 random bytes).
std::string make_style_nonce();

// Replaces every style-nonce placeholder of an HTML page with `nonce`.
void replace_style_nonce(std::string& html, std::string_view nonce);

inline constexpr std::string_view style_nonce_placeholder = "__VENEER_STYLE_NONCE__";

}  // namespace veneer
