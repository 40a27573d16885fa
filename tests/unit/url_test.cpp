#include "veneer/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using veneer::Url;

Url parsed(std::string_view text) {
    auto url = Url::parse(text);
    EXPECT_TRUE(url) << text << ": " << (url ? "" : url.error().message);
    return url ? std::move(url).value() : Url::parse("about:blank").value();
}

struct Serialised {
    const char* input;
    const char* href;
};

class UrlSerialisation : public testing::TestWithParam<Serialised> {};

TEST_P(UrlSerialisation, GivesTheCanonicalAddress) {
    EXPECT_EQ(parsed(GetParam().input).as_str(), GetParam().href);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, UrlSerialisation,
    testing::Values(
        // Scheme and host of web addresses in lower case; path, query and fragment untouched.
        Serialised{"HTTPS://WWW.Ostrel.TEST/Path?Q=A#Frag",
                   "https://www.ostrel.test/Path?Q=A#Frag"},
        // Default ports dropped, others kept; an empty path of a web address becomes "/".
        Serialised{"https://ostrel.test:443", "https://ostrel.test/"},
        Serialised{"http://ostrel.test:80/x", "http://ostrel.test/x"},
        Serialised{"http://ostrel.test:443/", "http://ostrel.test:443/"},
        Serialised{"https://ostrel.test:8443/", "https://ostrel.test:8443/"},
        Serialised{"ws://h:80/", "ws://h/"}, Serialised{"http://h?q", "http://h/?q"},
        Serialised{"http://h/?", "http://h/?"}, Serialised{"http://h/#", "http://h/#"},
        // IPv4 in dotted-decimal form, whatever notation the address used.
        Serialised{"http://0x7f.1/", "http://127.0.0.1/"},
        Serialised{"http://127.0.0.1./", "http://127.0.0.1/"},
        Serialised{"http://010.0.0.1/", "http://8.0.0.1/"},
        Serialised{"http://2130706433/", "http://127.0.0.1/"},
        Serialised{"http://1.65536/", "http://1.1.0.0/"},
        Serialised{"http://0x/", "http://0.0.0.0/"},
        // IPv6 in brackets, compressed at the first longest run of zeros, lower case.
        Serialised{"http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/"},
        Serialised{"http://[2001:DB8::A]/", "http://[2001:db8::a]/"},
        Serialised{"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
        Serialised{"http://[1:0:0:0:2::]/", "http://[1::2:0:0:0]/"},
        Serialised{"http://[1:0:2:3:4:5:6:7]/", "http://[1:0:2:3:4:5:6:7]/"},
        Serialised{"http://[::ffff:1.2.3.4]/", "http://[::ffff:102:304]/"},
        Serialised{"https://[::1]:443", "https://[::1]/"},
        // Other schemes keep their host's case; only the scheme is lowered.
        Serialised{"Foo://Host/P", "foo://Host/P"},
        Serialised{"http://user:pw@h/", "http://user:pw@h/"},
        Serialised{"http://h/a/../b/./c", "http://h/b/c"},
        Serialised{"file:///tmp/x", "file:///tmp/x"},
        // A "%" that starts no escape stays as written, wherever it stands after the host.
        Serialised{"https://www.ostrel.es/?q=100%", "https://www.ostrel.es/?q=100%"},
        Serialised{"https://other.example/50%-off", "https://other.example/50%-off"},
        Serialised{"https://h/%2/%zz?%%#%", "https://h/%2/%zz?%%#%"},
        Serialised{"https://u%:p%@h/", "https://u%:p%@h/"},
        Serialised{"https://h/%25?%41", "https://h/%25?%41"},
        // Dot segments, also escaped ones, resolve; controls and spaces are escaped.
        Serialised{"https://h/a/%2e%2E/b/%2e", "https://h/b/"},
        Serialised{"https://h/a b?c d#e f", "https://h/a%20b?c%20d#e%20f"},
        Serialised{"https://h/\xC3\xB1", "https://h/%C3%B1"}));

struct HostOf {
    const char* input;
    const char* host;
    const char* href;
};

class UrlHost : public testing::TestWithParam<HostOf> {};

// The standard's leniencies that decide which host an address names.
TEST_P(UrlHost, IsTheHostTheStandardReads) {
    const auto& [input, host, href] = GetParam();
    const Url url = parsed(input);
    EXPECT_EQ(url.host(), host) << input;
    EXPECT_EQ(url.as_str(), href) << input;
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, UrlHost,
    testing::Values(
        // A backslash is a path separator in the special schemes, so it ends the authority.
        HostOf{"https://evil.example\\@ostrel.es/", "evil.example",
               "https://evil.example/@ostrel.es/"},
        HostOf{"https:\\\\evil.example\\x", "evil.example", "https://evil.example/x"},
        HostOf{"http://evil.example\\.ostrel.es", "evil.example", "http://evil.example/.ostrel.es"},
        // After the query begins it is only a character.
        HostOf{"https://h/?a\\b#c\\d", "h", "https://h/?a\\b#c\\d"},
        // Special schemes always have a host, however many slashes lead to it.
        HostOf{"https:evil.example/x", "evil.example", "https://evil.example/x"},
        HostOf{"https:/evil.example", "evil.example", "https://evil.example/"},
        HostOf{"http:///evil.example/x", "evil.example", "http://evil.example/x"},
        // The user information ends at the last "@".
        HostOf{"https://ostrel.es@a@evil.example/", "evil.example",
               "https://ostrel.es%40a@evil.example/"},
        // Tabs and line breaks inside, and spaces and controls around, are dropped first.
        HostOf{" https://ostrel\n.es\t/ \n", "ostrel.es", "https://ostrel.es/"}));

TEST(Url, DevelopmentAddressKeepsPortAndTrailingSlash) {
    const Url url = parsed("http://localhost:5173/");
    EXPECT_EQ(url.scheme(), "http");
    EXPECT_EQ(url.host(), "localhost");
    EXPECT_EQ(url.port(), 5173);
    EXPECT_EQ(url.path(), "/");
    EXPECT_EQ(url.query(), std::nullopt);
    EXPECT_EQ(url.fragment(), std::nullopt);
    EXPECT_EQ(url.as_str(), "http://localhost:5173/");
}

TEST(Url, SplitsTheRemoteApplicationAddress) {
    const Url url = parsed("https://www.ostrel.test/?desktop=1");
    EXPECT_EQ(url.scheme(), "https");
    EXPECT_EQ(url.host(), "www.ostrel.test");
    EXPECT_EQ(url.port(), std::nullopt);
    EXPECT_EQ(url.path(), "/");
    EXPECT_EQ(url.query(), "desktop=1");
    EXPECT_EQ(url.fragment(), std::nullopt);
}

// An empty query or fragment is present, not absent.
TEST(Url, TellsEmptyQueryAndFragmentFromMissingOnes) {
    const Url url = parsed("https://h/?#");
    EXPECT_EQ(url.query(), "");
    EXPECT_EQ(url.fragment(), "");
}

struct Opaque {
    const char* input;
    const char* scheme;
    const char* path;
    const char* href;
};

class OpaqueAddress : public testing::TestWithParam<Opaque> {};

// Addresses without an authority have no host; the rest after the scheme is their path.
TEST_P(OpaqueAddress, HasSchemeAndPathButNoHost) {
    const auto& [input, scheme, path, href] = GetParam();
    const Url url = parsed(input);
    EXPECT_EQ(url.scheme(), scheme);
    EXPECT_EQ(url.host(), std::nullopt);
    EXPECT_EQ(url.port(), std::nullopt);
    EXPECT_EQ(url.path(), path);
    EXPECT_EQ(url.as_str(), href);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, OpaqueAddress,
    testing::Values(
        Opaque{"mailto:Someone@Example.com", "mailto", "Someone@Example.com",
               "mailto:Someone@Example.com"},
        Opaque{"MAILTO:a@b.c", "mailto", "a@b.c", "mailto:a@b.c"},
        Opaque{"tel:+34-600-000-000", "tel", "+34-600-000-000", "tel:+34-600-000-000"},
        Opaque{"data:text/html,<b>hi</b>", "data", "text/html,<b>hi</b>",
               "data:text/html,<b>hi</b>"},
        Opaque{"about:blank", "about", "blank", "about:blank"},
        Opaque{"blob:https://ostrel.test/2f1c", "blob", "https://ostrel.test/2f1c",
               "blob:https://ostrel.test/2f1c"},
        Opaque{"javascript:alert(1)", "javascript", "alert(1)", "javascript:alert(1)"},
        Opaque{"mailto:a@b.c?subject=50%", "mailto", "a@b.c", "mailto:a@b.c?subject=50%"},
        Opaque{"data:text/plain,a b%", "data", "text/plain,a b%", "data:text/plain,a b%"}));

TEST(Url, KeepsQueryOfMailAddresses) {
    const Url url = parsed("mailto:a@b.c?subject=Hola");
    EXPECT_EQ(url.path(), "a@b.c");
    EXPECT_EQ(url.query(), "subject=Hola");
}

class InvalidUrl : public testing::TestWithParam<const char*> {};

TEST_P(InvalidUrl, IsRefused) {
    EXPECT_FALSE(Url::parse(GetParam())) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Addresses, InvalidUrl,
                         testing::Values("", "no scheme", "/relative/path", "http://",
                                         "https:///?x", "https://h%/", "https://ho%zzst/",
                                         "1http://h/", "foo://Host\\x/", "https://h:99999/",
                                         "http://256.0.0.1/", "http://1.2.3.4.5/",
                                         "http://4294967296/", "http://09/", "http://[::1/",
                                         "http://[::g]/", "http://[fe80::1%25eth0]/"));

}  // namespace

namespace {

TEST(Url, OriginsAreSchemeHostAndPort) {
    const auto same = [](std::string_view a, std::string_view b) {
        return veneer::same_origin(parsed(a), parsed(b));
    };
    EXPECT_TRUE(same("https://ostrel.test/a?b#c", "https://ostrel.test/other"));
    EXPECT_TRUE(same("https://ostrel.test:443/", "https://ostrel.test/"));
    EXPECT_TRUE(same("veneer://localhost/index.html", "veneer://localhost/x"));
    EXPECT_FALSE(same("https://ostrel.test/", "http://ostrel.test/"));
    EXPECT_FALSE(same("https://ostrel.test/", "https://www.ostrel.test/"));
    EXPECT_FALSE(same("https://ostrel.test/", "https://ostrel.test:8443/"));
    EXPECT_FALSE(same("about:blank", "about:blank"));  // an opaque origin is nobody's
    EXPECT_FALSE(same("data:text/html,a", "data:text/html,a"));
}

}  // namespace
