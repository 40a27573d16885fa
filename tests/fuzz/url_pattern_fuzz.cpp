// URL patterns: compiling any text either succeeds or fails with the pattern's own message;
// matching gives the same answer for an address and for its re-parsed serialisation; and a
// pattern written from an address's own scheme, host and port matches it, while the same
// pattern with another host or port does not. Input: the pattern, a newline, the address.
#include <string>

#include "fuzz.hpp"
#include "veneer/url.hpp"
#include "veneer/url_pattern.hpp"

namespace {

bool printable_ascii(std::string_view text) {
    for (const char c : text) {
        if (c <= ' ' || c >= 0x7F)
            return false;
    }
    return true;
}

// Every character that a pattern reads as syntax or as the end of a part, taken literally.
std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (std::string_view(":/?#*\\(){}+@[]").find(c) != std::string_view::npos)
            out += '\\';
        out += c;
    }
    return out;
}

// The schemes whose hosts the parser lowers, as a pattern lowers its host.
bool special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp";
}

void check_own_pattern(const veneer::Url& url) {
    if (!special(url.scheme()))
        return;
    const auto host = url.host();
    if (!host || host->empty() || !printable_ascii(*host) || !printable_ascii(url.scheme()))
        return;
    const std::string port = url.port() ? ":" + std::to_string(*url.port()) : "";
    const std::string origin = escaped(url.scheme()) + "://" + escaped(*host);

    auto own = veneer::UrlPattern::compile(origin + port);
    FUZZ_CHECK(own.ok());
    FUZZ_CHECK(own->matches(url));
    if (url.path().starts_with('/')) {
        auto below = veneer::UrlPattern::compile(origin + port + "/*");
        FUZZ_CHECK(below.ok());
        FUZZ_CHECK(below->matches(url));
    }
    auto other_host = veneer::UrlPattern::compile(origin + "x" + port);
    FUZZ_CHECK(other_host.ok());
    FUZZ_CHECK(!other_host->matches(url));
    const std::string other_port = url.port() ? "" : ":1";
    auto moved = veneer::UrlPattern::compile(origin + other_port);
    FUZZ_CHECK(moved.ok());
    FUZZ_CHECK(!moved->matches(url));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::string_view text = input.part();
    const std::string_view address = input.rest();

    auto pattern = veneer::UrlPattern::compile(text);
    if (!pattern) {
        FUZZ_CHECK(pattern.error().message.starts_with("invalid URL pattern \""));
    }
    auto url = veneer::Url::parse(address);
    if (!url)
        return 0;
    check_own_pattern(*url);
    if (!pattern)
        return 0;
    const bool matched = pattern->matches(*url);
    auto again = veneer::Url::parse(url->as_str());
    if (again && again->as_str() == url->as_str()) {
        FUZZ_CHECK(pattern->matches(*again) == matched);
    }
    return 0;
}
