/*
 * Tests that URL patterns compile and match parsed addresses part by part: scheme, host, port,
 * path, query and fragment. Each match check goes through pattern_matches, which compiles the
 * pattern, parses the address and asks the compiled pattern whether it matches the parsed address.
 * The first suite covers the four grant origin patterns against addresses that must or must not
 * count as those origins. The second covers wildcards, ports, paths, escapes and query or fragment
 * rules. The third requires malformed pattern text to be refused with an error that quotes it.
 */
#include "veneer/url_pattern.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using veneer::Url;
using veneer::UrlPattern;

// Returns false whenever the pattern fails to compile or the address fails to parse, and also
// records a test failure in those cases. So a case expecting false still fails if its inputs are
// invalid, rather than passing by accident.
bool pattern_matches(std::string_view pattern, std::string_view address) {
    const auto compiled = UrlPattern::compile(pattern);
    // The ternary reads error() only when compilation failed, since there is no error to read on
    // success.
    EXPECT_TRUE(compiled) << pattern << ": " << (compiled ? "" : compiled.error().message);
    const auto url = Url::parse(address);
    EXPECT_TRUE(url) << address;
    // Short-circuit order calls value() only on results that hold one.
    return compiled && url && compiled.value().matches(url.value());
}

struct OriginCase {
    const char* address;
    bool www;          // matched by "https://www.ostrel.test" and "https://www.ostrel.test/*"
    bool bare_domain;  // matched by "https://ostrel.test" and "https://ostrel.test/*"
};

// Each instance checks one OriginCase address against all four grant patterns.
class GrantOriginPatterns : public testing::TestWithParam<OriginCase> {};

// The four origin patterns of the grants: with and without "/*" they admit the same pages.
TEST_P(GrantOriginPatterns, AdmitOnlyHttpsOnTheDefaultPortOfTheirHost) {
    const auto& [address, www, bare_domain] = GetParam();
    EXPECT_EQ(pattern_matches("https://www.ostrel.test", address), www) << address;
    EXPECT_EQ(pattern_matches("https://www.ostrel.test/*", address), www) << address;
    EXPECT_EQ(pattern_matches("https://ostrel.test", address), bare_domain) << address;
    EXPECT_EQ(pattern_matches("https://ostrel.test/*", address), bare_domain) << address;
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, GrantOriginPatterns,
    testing::Values(OriginCase{"https://www.ostrel.test/?desktop=1", true, false},
                    OriginCase{"https://www.ostrel.test", true, false},
                    OriginCase{"https://www.ostrel.test:443/facturas", true, false},
                    OriginCase{"https://WWW.Ostrel.Test/A/b?c=d#e", true, false},
                    OriginCase{"https://user:pw@www.ostrel.test/", true, false},
                    OriginCase{"https://ostrel.test/", false, true},
                    OriginCase{"https://ostrel.test/gastos?x#y", false, true},
                    OriginCase{"http://www.ostrel.test/", false, false},
                    OriginCase{"http://ostrel.test/", false, false},
                    OriginCase{"wss://www.ostrel.test/", false, false},
                    OriginCase{"https://www.ostrel.test:8443/", false, false},
                    OriginCase{"https://ostrel.test:80/", false, false},
                    OriginCase{"https://app.ostrel.test/", false, false},
                    OriginCase{"https://xwww.ostrel.test/", false, false},
                    OriginCase{"https://www.ostrel.test.evil.example/", false, false},
                    OriginCase{"https://www.ostrel.test@evil.example/", false, false},
                    OriginCase{"https://evil.example/?https://www.ostrel.test", false, false},
                    OriginCase{"https://evil.example/www.ostrel.test", false, false},
                    OriginCase{"veneer://localhost/index.html", false, false},
                    OriginCase{"about:blank", false, false}));

// One pattern, one address and whether the pattern should match it.
struct PatternCase {
    const char* pattern;
    const char* address;
    bool matches;
};

class PatternParts : public testing::TestWithParam<PatternCase> {};

// The expected result is checked only after both inputs are valid, as pattern_matches enforces.
TEST_P(PatternParts, MatchPartByPart) {
    const auto& [pattern, address, expected] = GetParam();
    EXPECT_EQ(pattern_matches(pattern, address), expected) << pattern << " vs " << address;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PatternParts,
    testing::Values(
        // Wildcards in the scheme, the host and the port.
        PatternCase{"*://h", "http://h/", true}, PatternCase{"*://h", "https://h/x", true},
        PatternCase{"http*://h", "https://h/", true}, PatternCase{"http*://h", "ftp://h/", false},
        PatternCase{"https://*.ostrel.test", "https://a.b.ostrel.test/", true},
        PatternCase{"https://*.ostrel.test", "https://ostrel.test/", false},
        PatternCase{"https://h:*", "https://h:8443/", true},
        PatternCase{"https://h:*", "https://h/", true},
        PatternCase{"https://h:84*", "https://h:8443/", true},
        PatternCase{"https://h:84*", "https://h:8080/", false},
        PatternCase{"https://h:8443", "https://h:8443/", true},
        PatternCase{"https://h:8443", "https://h/", false},
        PatternCase{"https://h:443", "https://h/", true},
        PatternCase{"https://h:0443", "https://h/", true},
        PatternCase{"http://h:443", "http://h:443/", true},
        PatternCase{"http://h:443", "http://h/", false},
        PatternCase{"https://h:", "https://h/", true},
        PatternCase{"https://H.Example", "https://h.example/", true},
        PatternCase{"https://[::1]", "https://[::1]/", true},
        PatternCase{"https://[::1]:8443", "https://[::1]:8443/", true},
        PatternCase{"https://[::1]", "https://[::2]/", false},
        // Paths: a given path other than "/" is matched exactly, case-sensitively.
        PatternCase{"https://h/", "https://h/deep/path", true},
        PatternCase{"https://h/app", "https://h/app", true},
        PatternCase{"https://h/app", "https://h/app/", false},
        PatternCase{"https://h/app", "https://h/App", false},
        PatternCase{"https://h/app/*", "https://h/app/x/y", true},
        PatternCase{"https://h/app/*", "https://h/other", false},
        PatternCase{"https://h/a*b*c", "https://h/aXbYbZc", true},
        PatternCase{"https://h/a*b*c", "https://h/abcd", false},
        PatternCase{"https://h/a**", "https://h/abc", true},
        PatternCase{"https://h/\\*", "https://h/*", true},
        PatternCase{"https://h/\\*", "https://h/x", false},
        PatternCase{"https://h/a\\:b", "https://h/a:b", true},
        // Search and hash: missing or empty matches anything, given ones exactly.
        PatternCase{"https://h/x?desktop=1", "https://h/x?desktop=1", true},
        PatternCase{"https://h/x?desktop=1", "https://h/x?desktop=2", false},
        PatternCase{"https://h/x?desktop=1", "https://h/x", false},
        PatternCase{"https://h/x?", "https://h/x?anything", true},
        PatternCase{"https://h?a=*", "https://h/any?a=7#f", true},
        PatternCase{"https://h#top", "https://h/#top", true},
        PatternCase{"https://h#top", "https://h/#bottom", false},
        PatternCase{"https://h#", "https://h/#bottom", true},
        PatternCase{"https://h#top", "https://h/", false}));

// The parameter is the pattern text that must fail to compile.
class MalformedPattern : public testing::TestWithParam<const char*> {};

TEST_P(MalformedPattern, IsACompileError) {
    const auto compiled = UrlPattern::compile(GetParam());
    // ASSERT stops the test here if compilation succeeds, so error() below is read only on a
    // failure.
    ASSERT_FALSE(compiled) << GetParam();
    // The message must contain the rejected text itself. For the empty pattern, find returns 0, so
    // only the refusal is checked.
    EXPECT_NE(compiled.error().message.find(GetParam()), std::string::npos)
        << compiled.error().message;
}

// Refused texts include missing or malformed schemes, an empty host, non-numeric or out-of-range
// ports, and user information. They also include regex-like or brace syntax, a "?" inside the
// query or fragment, a wildcard path followed by a query, spaces, raw non-ASCII bytes and a
// trailing backslash.
INSTANTIATE_TEST_SUITE_P(Texts, MalformedPattern,
                         testing::Values("", "www.ostrel.test", "/relative/*",
                                         "https:www.ostrel.test", "https:/h", "https://", "://h",
                                         "https:///path", "ht_tp://h", "ht tp://h", "git+ssh://h",
                                         "https://h:abc", "https://h:70000", "https://u@h",
                                         "https://u:p@h", "https://h/:id", "https://h/(.*)",
                                         "https://h/{a,b}", "https://h/a+", "https://h/*?x",
                                         "https://h/x?a?b", "https://h/x#a?b", "https://h/a b",
                                         "https://h/\xC3\xA9", "https://h/\\", "https://ho(st)"));

}  // namespace
