/*
 * Table-driven checks of two ostrel helpers. main_window_size sizes the main window from the
 * display's work area. decide_navigation sorts a parsed address into staying in the window, going
 * to the system, or being refused. Each row is reported with its input when it fails.
 */
#include <gtest/gtest.h>

#include "lib.hpp"

namespace {

using ostrel::DisplayArea;
using ostrel::LogicalSize;
using ostrel::NavigationAction;

TEST(MainWindowSize, FollowsTheWorkAreaWithinItsBounds) {
    struct Case {
        std::uint32_t width, height;
        double scale;
        LogicalSize expected;
    };
    // Every row fits one rule: pixels divided by the scale, 48 taken off each side, then clamped
    // between 900×600 and 1440×900. For example, 2880×1750 at 2 is 1440×875, less 48 gives
    // 1392×827. 800×575 gives 752×527 and is raised to 900×600, and 2879×1749 keeps its halves.
    const Case cases[] = {
        {2880, 1750, 2, {1392, 827}},     {1280, 775, 1, {1232, 727}},
        {1920, 1055, 1, {1440, 900}},     {3024, 1890, 2, {1440, 897}},
        {2879, 1749, 2, {1391.5, 826.5}}, {800, 575, 1, {900, 600}},
        {1488, 948, 1, {1440, 900}},      {948, 648, 1, {900, 600}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ostrel::main_window_size(DisplayArea{c.width, c.height, c.scale}), c.expected)
            << c.width << "x" << c.height << "@" << c.scale;
    }
    // With no display known, the largest size is used.
    EXPECT_EQ(ostrel::main_window_size(std::nullopt), (LogicalSize{1440, 900}));
}

// A failed parse is recorded as a test failure and treated as refuse, so the loop still checks
// every remaining row.
NavigationAction decide(const char* address) {
    auto url = veneer::Url::parse(address);
    EXPECT_TRUE(url.ok()) << address;
    return url ? ostrel::decide_navigation(url.value()) : NavigationAction::refuse;
}

TEST(NavigationPolicy, KeepsTheProductsHostsAndSendsOtherWebAndMailAddressesOut) {
    struct Case {
        const char* address;
        NavigationAction expected;
    };
    constexpr auto allow = NavigationAction::allow;
    constexpr auto out = NavigationAction::open_externally;
    constexpr auto refuse = NavigationAction::refuse;
    // Only exact hosts stay, compared without case: a subdomain, a trailing dot or [::1] go out. A
    // backslash ends the host, so "evil.example\\@ostrel.test" has host evil.example. Schemes
    // besides veneer, asset, http(s) and mailto are refused.
    const Case cases[] = {
        {"veneer://localhost/index.html", allow},
        {"asset://localhost/anything", allow},
        {"https://www.ostrel.test/?desktop=1", allow},
        {"https://ostrel.test/facturas?id=3#top", allow},
        {"http://ostrel.test/", allow},
        {"http://localhost:5173/", allow},
        {"https://127.0.0.1:8443/x", allow},
        {"https://WWW.OSTREL.TEST/", allow},
        {"https://app.ostrel.test/", out},
        {"https://www.ostrel.test./", out},
        {"http://[::1]/", out},
        {"https://example.org/page", out},
        {"http://example.org/", out},
        {"mailto:hola@ostrel.test", out},
        {"http:no-host", out},
        // Addresses as the engine hands them over: a lone "%" kept, a backslash a separator.
        {"https://www.ostrel.test/?q=100%", allow},
        {"https://ostrel.test/50%-off#100%", allow},
        {"https://other.example/50%-off", out},
        {"mailto:a@b.c?subject=50%", out},
        {"https://evil.example\\@ostrel.test/", out},
        {"https://ostrel.test\\@evil.example/", allow},
        {"tel:+34600000000", refuse},
        {"file:///etc/passwd", refuse},
        {"data:text/html,hi", refuse},
        {"blob:https://www.ostrel.test/5a1f", refuse},
        {"about:blank", refuse},
        {"javascript:alert(1)", refuse},
        {"ftp://example.org/", refuse},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decide(c.address), c.expected) << c.address;
    }
}

}  // namespace
