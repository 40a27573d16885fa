// Parsed web addresses, read as the WHATWG URL standard reads an absolute address, so that every
// address the web engine hands over parses, with the host the engine saw. Scheme and host come
// out lower case for http and https, IPv4 in dotted-decimal form, IPv6 in brackets, default port
// dropped; a "%" that starts no escape is kept as written; in the special schemes a backslash
// before the query is a "/" and any number of slashes lead to the host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veneer/result.hpp"

namespace veneer {

class Url {
  public:
    static Result<Url> parse(std::string_view text);

    std::string_view scheme() const { return view(scheme_); }
    std::optional<std::string_view> host() const {
        return has_host_ ? std::optional(view(host_)) : std::nullopt;
    }
    std::optional<std::uint16_t> port() const { return port_; }  // absent for the default port
    std::string_view path() const { return view(path_); }
    std::optional<std::string_view> query() const {
        return has_query_ ? std::optional(view(query_)) : std::nullopt;
    }
    std::optional<std::string_view> fragment() const {
        return has_fragment_ ? std::optional(view(fragment_)) : std::nullopt;
    }
    // The complete serialised address, from the scheme to the fragment.
    std::string_view as_str() const { return text_; }

  private:
    struct Span {
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
    };
    std::string_view view(Span span) const {
        return std::string_view(text_).substr(span.offset, span.length);
    }

    std::string text_;
    Span scheme_, host_, path_, query_, fragment_;
    std::optional<std::uint16_t> port_;
    bool has_host_ = false;
    bool has_query_ = false;
    bool has_fragment_ = false;
};

// Whether two addresses have one origin: the same scheme, host and port. An address without a
// host (about:, data:) has an origin of its own and shares it with none.
bool same_origin(const Url& a, const Url& b);

}  // namespace veneer
