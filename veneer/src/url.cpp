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

// What the URL standard drops before it parses: C0 controls and spaces at either end, and
// every tab and line break inside.
std::string trimmed(std::string_view text) {
    const auto outer = [](unsigned char c) { return c <= ' '; };
    while (!text.empty() && outer(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && outer(text.back()))
        text.remove_suffix(1);
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c != '\t' && c != '\n' && c != '\r')
            out += c;
    }
    return out;
}

bool valid_scheme(std::string_view scheme) {
    if (scheme.empty() || !g_ascii_isalpha(scheme[0]))
        return false;
    return std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return g_ascii_isalnum(c) || c == '+' || c == '-' || c == '.';
    });
}

// Bytes that cannot stand in an address as they are: controls, non-ASCII and, outside opaque
// paths, the space. Everything else, a lone "%" included, is kept as written.
std::string escaped(std::string_view part, bool keep_space) {
    std::string out;
    out.reserve(part.size());
    for (const char c : part) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < ' ' || byte >= 0x7F || (byte == ' ' && !keep_space)) {
            char hex[4];
            g_snprintf(hex, sizeof hex, "%%%02X", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

bool is_dot(std::string_view segment) {
    return segment == "." || ascii_lower(segment) == "%2e";
}

bool is_double_dot(std::string_view segment) {
    if (segment.size() < 2)
        return false;
    const std::string lower = ascii_lower(segment);
    return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// "." and ".." segments resolved, as the standard does for every path that starts with "/".
std::string without_dot_segments(std::string_view path) {
    std::vector<std::string_view> kept;
    std::size_t start = 1;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::string_view segment = path.substr(start, slash - start);
        const bool last = slash == std::string_view::npos;
        if (is_double_dot(segment)) {
            if (!kept.empty())
                kept.pop_back();
            if (last)
                kept.emplace_back();
        } else if (is_dot(segment)) {
            if (last)
                kept.emplace_back();
        } else {
            kept.push_back(segment);
        }
        if (last)
            break;
        start = slash + 1;
    }
    std::string out;
    for (const std::string_view segment : kept) {
        out += '/';
        out += segment;
    }
    return out.empty() ? "/" : out;
}

struct HostAndPort {
    std::string host;
    std::optional<std::uint16_t> port;
};

// The host and port of an authority (the user information already split off). GUri reads the
// brackets, the port and the host's percent escapes; the rest is the standard's.
Result<HostAndPort> parse_host_and_port(const std::string& scheme, std::string_view text) {
    if (text.empty()) {
        if (is_special(scheme) && scheme != "file")
            return make_error("empty host");
        return HostAndPort{};
    }
    const std::string authority = scheme + "://" + std::string(text) + "/";
    GError* error = nullptr;
    std::unique_ptr<GUri, UriDeleter> uri(
        g_uri_parse(authority.c_str(), G_URI_FLAGS_ENCODED, &error));
    if (!uri) {
        std::string message = error ? error->message : "invalid address";
        g_clear_error(&error);
        return make_error(std::move(message));
    }
    const char* raw_host = g_uri_get_host(uri.get());
    if (raw_host == nullptr || (*raw_host == '\0' && is_special(scheme) && scheme != "file"))
        return make_error("empty host");
    auto host = canonical_host(scheme, raw_host);
    if (!host)
        return host.error();
    HostAndPort out{std::move(host.value()), std::nullopt};
    const int port = g_uri_get_port(uri.get());
    if (port >= 0 && port != default_port(scheme)) {
        if (port > 65535)
            return make_error("port out of range");
        out.port = static_cast<std::uint16_t>(port);
    }
    return out;
}

}  // namespace

// Read the way the URL standard reads an absolute address: the engine hands over addresses it
// has parsed so, and every one of them must come out with the host the engine saw.
Result<Url> Url::parse(std::string_view text) {
    // Whatever followed a NUL would silently drop out of the address in a C string.
    if (text.find('\0') != std::string_view::npos)
        return make_error("the address holds a NUL character");
    std::string input = trimmed(text);
    const std::size_t colon = input.find(':');
    if (colon == std::string::npos || !valid_scheme(std::string_view(input).substr(0, colon)))
        return make_error("the address has no scheme");
    const std::string scheme = ascii_lower(std::string_view(input).substr(0, colon));
    const bool special = is_special(scheme);
    std::string_view rest = std::string_view(input).substr(colon + 1);

    std::optional<std::string_view> query, fragment;
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        fragment = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
    }
    if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
        query = rest.substr(question + 1);
        rest = rest.substr(0, question);
    }
    // Before the query, a backslash is a path separator in the special schemes: it also ends
    // the authority.
    std::string hierarchy(rest);
    if (special)
        std::replace(hierarchy.begin(), hierarchy.end(), '\\', '/');

    std::string_view path = hierarchy;
    std::optional<std::string_view> authority;
    if (special && scheme != "file") {
        // Any number of slashes, none included, lead to the host.
        while (path.starts_with('/'))
            path.remove_prefix(1);
        authority = path.substr(0, path.find('/'));
        path.remove_prefix(authority->size());
    } else if (path.starts_with("//")) {
        path.remove_prefix(2);
        authority = path.substr(0, path.find('/'));
        path.remove_prefix(authority->size());
    }

    Url url;
    auto append = [&url](std::string_view part) {
        Span span{static_cast<std::uint32_t>(url.text_.size()),
                  static_cast<std::uint32_t>(part.size())};
        url.text_ += part;
        return span;
    };
    url.scheme_ = append(scheme);
    url.text_ += ':';

    if (authority) {
        // The user information ends at the last "@": the host is what follows it.
        std::string_view host_text = *authority;
        std::optional<std::string_view> userinfo;
        if (const std::size_t at = host_text.rfind('@'); at != std::string_view::npos) {
            userinfo = host_text.substr(0, at);
            host_text.remove_prefix(at + 1);
        }
        auto host = parse_host_and_port(scheme, host_text);
        if (!host)
            return host.error();
        url.text_ += "//";
        if (userinfo) {
            // An "@" of the user information itself is escaped, so that only one remains.
            for (const char c : escaped(*userinfo, false))
                url.text_ += c == '@' ? std::string("%40") : std::string(1, c);
            url.text_ += '@';
        }
        url.has_host_ = true;
        url.host_ = append(host->host);
        url.port_ = host->port;
        if (url.port_) {
            url.text_ += ':';
            url.text_ += std::to_string(*url.port_);
        }
    }

    std::string whole_path;
    if (authority || path.starts_with('/')) {
        whole_path =
            path.empty() ? (special ? "/" : "") : without_dot_segments(escaped(path, false));
    } else {
        whole_path = escaped(path, true);
    }
    // Without a host, a path that starts with "//" would read back as a host.
    if (!url.has_host_ && whole_path.starts_with("//"))
        url.text_ += "/.";
    url.path_ = append(whole_path);
    if (query) {
        url.text_ += '?';
        url.has_query_ = true;
        url.query_ = append(escaped(*query, false));
    }
    if (fragment) {
        url.text_ += '#';
        url.has_fragment_ = true;
        url.fragment_ = append(escaped(*fragment, false));
    }
    return url;
}

bool same_origin(const Url& a, const Url& b) {
    return a.host() && b.host() && a.scheme() == b.scheme() && *a.host() == *b.host() &&
           a.port() == b.port();
}

}  // namespace veneer
