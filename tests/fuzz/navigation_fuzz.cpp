// The URL parser and the launcher's navigation decision. A text with a NUL does not parse; a
// parsed address has a lower-case scheme, a lower-case host for the web schemes, parts that lie
// in its serialisation, and a serialisation that parses back to the same address. The decision
// keeps an address in the window only for the internal schemes and the four allowed hosts, and
// is the same for the address and for its serialisation. Input: the address.
#include <algorithm>
#include <string>

#include "fuzz.hpp"
#include "lib.hpp"

namespace {

using ostrel::NavigationAction;

bool lower_scheme(std::string_view scheme) {
    if (scheme.empty() || !(scheme[0] >= 'a' && scheme[0] <= 'z'))
        return false;
    return std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    });
}

bool has_upper(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// The rule as the launcher states it, written out on its own.
NavigationAction expected_action(const veneer::Url& url) {
    const std::string_view scheme = url.scheme();
    if (scheme == "veneer" || scheme == "asset")
        return NavigationAction::allow;
    if (scheme == "http" || scheme == "https") {
        const auto host = url.host();
        const std::string www = "www." + std::string(ostrel::REMOTE_HOST);
        if (host && (*host == www || *host == ostrel::REMOTE_HOST || *host == "localhost" ||
                     *host == "127.0.0.1")) {
            return NavigationAction::allow;
        }
        return NavigationAction::open_externally;
    }
    return scheme == "mailto" ? NavigationAction::open_externally : NavigationAction::refuse;
}

bool same(const veneer::Url& a, const veneer::Url& b) {
    return a.as_str() == b.as_str() && a.scheme() == b.scheme() && a.host() == b.host() &&
           a.port() == b.port() && a.path() == b.path() && a.query() == b.query() &&
           a.fragment() == b.fragment();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto url = veneer::Url::parse(text);
    if (!url) {
        FUZZ_CHECK(!url.error().message.empty());
        return 0;
    }
    // What is parsed is all of the text: a part after a NUL must not drop out of sight.
    FUZZ_CHECK(text.find('\0') == std::string_view::npos);

    const std::string_view whole = url->as_str();
    FUZZ_CHECK(lower_scheme(url->scheme()));
    FUZZ_CHECK(whole.starts_with(std::string(url->scheme()) + ":"));
    const auto host = url->host();
    // A web address may come without a host ("http:x"), which the policy sends out.
    if (host && (url->scheme() == "http" || url->scheme() == "https")) {
        FUZZ_CHECK(!host->empty() && !has_upper(*host));
        FUZZ_CHECK(url->path().starts_with('/'));
    }
    if (host) {
        FUZZ_CHECK(whole.find(*host) != std::string_view::npos);
    }
    FUZZ_CHECK(whole.find(url->path()) != std::string_view::npos);

    auto again = veneer::Url::parse(whole);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(same(*url, *again));

    const NavigationAction action = ostrel::decide_navigation(*url);
    FUZZ_CHECK(action == expected_action(*url));
    FUZZ_CHECK(action == ostrel::decide_navigation(*again));
    return 0;
}
