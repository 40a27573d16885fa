#include "veneer/url.hpp"

#include <arpa/inet.h>
#include <glib.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace veneer {
namespace {

struct UriDeleter {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};

bool is_special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
    return out;
}

std::vector<std::string_view> split_labels(std::string_view host) {
    std::vector<std::string_view> labels;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = host.find('.', start);
        labels.push_back(host.substr(start, dot - start));
        if (dot == std::string_view::npos)
            return labels;
        start = dot + 1;
    }
}

// One part of an IPv4 address: decimal, octal with a leading "0", or hex after "0x".
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
    if (part.empty())
        return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        part.remove_prefix(2);
        radix = 16;
    } else if (part.size() >= 2 && part[0] == '0') {
        part.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (const char c : part) {
        const int digit = g_ascii_xdigit_value(c);
        if (digit < 0 || digit >= radix)
            return std::nullopt;
        // Anything past 32 bits is refused later; stop growing before overflow.
        value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
    }
    return value;
}

// The host is an IPv4 address when its last label (a trailing dot aside) is a number.
bool ends_in_number(std::string_view host) {
    auto labels = split_labels(host);
    if (labels.back().empty()) {
        if (labels.size() == 1)
            return false;
        labels.pop_back();
    }
    const std::string_view last = labels.back();
    if (!last.empty() &&
        std::all_of(last.begin(), last.end(), [](char c) { return g_ascii_isdigit(c); })) {
        return true;
    }
    return parse_ipv4_number(last).has_value();
}

Result<std::string> canonical_ipv4(std::string_view host) {
    auto labels = split_labels(host);
    if (labels.back().empty())
        labels.pop_back();
    if (labels.size() > 4)
        return make_error("invalid IPv4 address");
    std::uint64_t address = 0;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const auto number = parse_ipv4_number(labels[i]);
        if (!number)
            return make_error("invalid IPv4 address");
        const bool last = i + 1 == labels.size();
        // The last number fills every byte the others leave.
        const std::uint64_t limit = last ? std::uint64_t{1} << (8 * (5 - labels.size())) : 256;
        if (*number >= limit)
            return make_error("invalid IPv4 address");
        address += last ? *number : *number << (8 * (3 - i));
    }
    return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xFF) + '.' +
           std::to_string((address >> 8) & 0xFF) + '.' + std::to_string(address & 0xFF);
}

// Lower-case hex groups without leading zeros, the first longest run of two or more zero
// groups written as "::".
Result<std::string> canonical_ipv6(std::string_view raw) {
    const std::string text(raw);
    in6_addr address{};
    if (inet_pton(AF_INET6, text.c_str(), &address) != 1)
        return make_error("invalid IPv6 address");
    std::uint16_t groups[8];
    for (int i = 0; i < 8; ++i) {
        groups[i] =
            static_cast<std::uint16_t>(address.s6_addr[2 * i] << 8 | address.s6_addr[2 * i + 1]);
    }
    int run_start = -1;
    int run_length = 1;
    for (int i = 0; i < 8;) {
        int end = i;
        while (end < 8 && groups[end] == 0)
            ++end;
        if (end - i > run_length) {
            run_start = i;
            run_length = end - i;
        }
        i = end == i ? i + 1 : end;
    }
    std::string out = "[";
    for (int i = 0; i < 8; ++i) {
        if (i == run_start) {
            out += i == 0 ? "::" : ":";
            i += run_length - 1;
            continue;
        }
        char group_text[8];
        g_snprintf(group_text, sizeof group_text, "%x", groups[i]);
        out += group_text;
        if (i != 7)
            out += ':';
    }
    out += ']';
    return out;
}

Result<std::string> canonical_host(std::string_view scheme, std::string_view raw) {
    if (raw.find(':') != std::string_view::npos) {  // GUri strips the brackets of IPv6 literals
        return canonical_ipv6(raw);
    }
    // GUri has decoded the host's percent escapes; what they gave must still be a host, one
    // that reads back the same from the address's text.
    const auto forbidden = [](unsigned char c) {
        return c <= ' ' || c == 0x7F ||
               std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) !=
                   std::string_view::npos;
    };
    if (std::any_of(raw.begin(), raw.end(), forbidden))
        return make_error("invalid host");
    if (!is_special(scheme))
        return std::string(raw);
    std::string host = ascii_lower(raw);
    if (ends_in_number(host))
        return canonical_ipv4(host);
    return host;
}

}  // namespace

Result<Url> Url::parse(std::string_view text) {
    // GUri reads a C string: whatever followed a NUL would silently drop out of the address.
    if (text.find('\0') != std::string_view::npos)
        return make_error("the address holds a NUL character");
    const std::string input(text);
    GError* error = nullptr;
    std::unique_ptr<GUri, UriDeleter> uri(g_uri_parse(input.c_str(), G_URI_FLAGS_ENCODED, &error));
    if (!uri) {
        std::string message = error ? error->message : "invalid address";
        g_clear_error(&error);
        return make_error(std::move(message));
    }

    Url url;
    auto append = [&url](std::string_view part) {
        Span span{static_cast<std::uint32_t>(url.text_.size()),
                  static_cast<std::uint32_t>(part.size())};
        url.text_ += part;
        return span;
    };

    const std::string scheme = ascii_lower(g_uri_get_scheme(uri.get()));
    url.scheme_ = append(scheme);
    url.text_ += ':';

    const char* raw_host = g_uri_get_host(uri.get());
    if (raw_host != nullptr) {
        if (*raw_host == '\0' && is_special(scheme) && scheme != "file") {
            return make_error("empty host");
        }
        auto host = canonical_host(scheme, raw_host);
        if (!host)
            return host.error();
        url.text_ += "//";
        if (const char* userinfo = g_uri_get_userinfo(uri.get())) {
            url.text_ += userinfo;
            url.text_ += '@';
        }
        url.has_host_ = true;
        url.host_ = append(host.value());
        const int port = g_uri_get_port(uri.get());
        if (port >= 0 && port != default_port(scheme)) {
            if (port > 65535)
                return make_error("port out of range");
            url.port_ = static_cast<std::uint16_t>(port);
            url.text_ += ':';
            url.text_ += std::to_string(port);
        }
    }

    std::string_view path = g_uri_get_path(uri.get());
    // Without a host, a path that starts with "//" would read back as a host.
    if (!url.has_host_ && path.starts_with("//")) {
        url.text_ += "/.";
    }
    url.path_ = append(path.empty() && url.has_host_ && is_special(scheme) ? "/" : path);
    if (const char* query = g_uri_get_query(uri.get())) {
        url.text_ += '?';
        url.has_query_ = true;
        url.query_ = append(query);
    }
    if (const char* fragment = g_uri_get_fragment(uri.get())) {
        url.text_ += '#';
        url.has_fragment_ = true;
        url.fragment_ = append(fragment);
    }
    return url;
}

}  // namespace veneer
