// The launcher: its entry, the main window's set-up, the visibility hooks and the navigation
// policy, handed to the veneer shell as plain callables.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "veneer/app.hpp"
#include "veneer/context.hpp"
#include "veneer/thread.hpp"
#include "veneer/url.hpp"

namespace ostrel {

struct LogicalSize {
    double width;
    double height;
    friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

// What the size rule reads of the primary display.
struct DisplayArea {
    std::uint32_t work_area_width;   // physical pixels
    std::uint32_t work_area_height;  // physical pixels
    double scale_factor;
};

struct Delay {
    std::uint64_t seconds;
    std::uint32_t nanoseconds;  // below one second
};

inline constexpr std::string_view MAIN_WINDOW = "main";
inline constexpr double WINDOW_MARGIN = 48;
inline constexpr LogicalSize MIN_WINDOW_SIZE{900, 600};
inline constexpr LogicalSize MAX_WINDOW_SIZE{1440, 900};
inline constexpr Delay STARTUP_REVEAL_DELAY{10, 0};
inline constexpr Delay PAGE_REVEAL_DELAY{1, 500'000'000};
// Reveal threads get 2 MiB whatever the system's default for new threads (often 8 MiB).
inline constexpr std::size_t REVEAL_THREAD_STACK_SIZE = 2 * 1024 * 1024;

inline constexpr std::string_view REMOTE_HOST = OSTREL_REMOTE_HOST;
inline constexpr std::string_view REMOTE_WWW_HOST = "www." OSTREL_REMOTE_HOST;
inline constexpr std::array<std::string_view, 2> INTERNAL_SCHEMES{"veneer", "asset"};
inline constexpr std::array<std::string_view, 4> ALLOWED_HOSTS{REMOTE_WWW_HOST, REMOTE_HOST,
                                                               "localhost", "127.0.0.1"};
inline constexpr std::array<std::string_view, 3> EXTERNAL_SCHEMES{"mailto", "https", "http"};

[[noreturn]] void run_launcher();

// The pieces of run_launcher, which also serve the test harness.
veneer::Builder make_launcher_builder();
veneer::ApplicationContext build_context_on_its_thread();

veneer::Result<void> configure_main_window(veneer::App& app);
LogicalSize main_window_size(std::optional<DisplayArea> display);

void reveal_later(veneer::WebviewWindow window, Delay delay);
veneer::ThreadOptions reveal_thread_options();
void on_page_loaded(veneer::WebviewWindow& webview, const veneer::PageLoadPayload& payload);
void hide_on_close(veneer::WebviewWindow& window, const veneer::WindowEvent& event);
void on_reopen(veneer::App& app, const veneer::RunEvent& event);

// What the policy does with an address: keep it in the window, hand it to the system opener
// (and refuse it), or refuse it silently.
enum class NavigationAction { allow, open_externally, refuse };
NavigationAction decide_navigation(const veneer::Url& url);
bool navigation_policy(const veneer::Url& url);
void open_externally(std::string_view url);

}  // namespace ostrel
