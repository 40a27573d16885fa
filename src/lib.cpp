/*
 * Assembles and runs the launcher. It builds the shell with its plugins and hooks, creates the
 * application context on a thread with a large stack, and then runs the event loop. The main
 * window is sized from the primary display's work area, created hidden, and shown by a detached
 * thread after a delay, either at startup or after an http page finishes loading. A close request
 * hides the window when the app can be reopened, and a reopen event with nothing visible shows it
 * again. Every navigation goes through decide_navigation, which keeps the page, hands the address
 * to the system opener, or refuses it.
 */
#include "lib.hpp"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>
#include <string>
#include <variant>

#include "context.hpp"
#include "veneer/fatal.hpp"
#include "veneer/plugins.hpp"
#include "veneer/process.hpp"
#include "veneer/thread.hpp"

namespace ostrel {

using veneer::App;
using veneer::WebviewWindow;

veneer::Builder make_launcher_builder() {
    auto builder = veneer::Builder::make_default();
    // A file the user picks in a save dialog is the only kind of file a page may write.
    auto chosen_files = std::make_shared<veneer::plugins::ChosenFiles>();
    // The dialog and fs plugins receive the same chosen_files object, which is how the fs plugin
    // learns which files the dialog produced.
    builder.plugin(veneer::plugins::opener())
        .plugin(veneer::plugins::dialog(chosen_files))
        .plugin(veneer::plugins::fs(chosen_files))
        .web_extension_folder(OSTREL_WEB_EXTENSION_FOLDER)
        .setup(configure_main_window)
        .on_page_load(on_page_loaded)
        .on_window_event(hide_on_close);
    return builder;
}

veneer::ApplicationContext build_context_on_its_thread() {
    // The context is built on a dedicated thread with an 8 MiB stack and joined at once, so the
    // caller's own stack size never limits build_application_context.
    constexpr std::size_t stack_size = 8 * 1024 * 1024;
    std::optional<veneer::ApplicationContext> context;
    auto thread = veneer::spawn_thread({.name = "veneer-context", .stack_size = stack_size},
                                       [&context, assets = embedded_asset_table()] {
                                           context.emplace(build_application_context(assets));
                                       });
    if (!thread) {
        veneer::fatal("unable to create thread with 8MiB stack", thread.error().message);
    }
    // The context is read only after join, which orders the lambda's emplace before the move
    // below.
    thread->join();
    return std::move(*context);
}

void run_launcher() {
    auto builder = make_launcher_builder();
    auto context = build_context_on_its_thread();
    // The builder is consumed here, and the context moves into the application.
    auto application = std::move(builder).build(std::move(context));
    if (!application) {
        veneer::fatal("error while building the application", application.error().message);
    }
    // run receives on_reopen as its run-event handler; the header declares run_launcher
    // [[noreturn]].
    std::move(application.value()).run(on_reopen);
}

LogicalSize main_window_size(std::optional<DisplayArea> display) {
    if (!display) {
        return MAX_WINDOW_SIZE;
    }
    // Physical pixels are divided by the scale to get logical units, and the margin is subtracted.
    // For 2560x1440 at scale 2 this gives 1232 by 672, which lies within the limits and is kept.
    // For 3840x2160 at scale 1 it gives 3792 by 2112, which is clamped to 1440 by 900.
    const double w =
        static_cast<double>(display->work_area_width) / display->scale_factor - WINDOW_MARGIN;
    const double h =
        static_cast<double>(display->work_area_height) / display->scale_factor - WINDOW_MARGIN;
    // The minimum is applied first and the maximum last, so a small display still gets at least
    // 900x600. For example, 800x600 at scale 1 gives 752 by 552, which becomes 900 by 600.
    return {std::min(MAX_WINDOW_SIZE.width, std::max(MIN_WINDOW_SIZE.width, w)),
            std::min(MAX_WINDOW_SIZE.height, std::max(MIN_WINDOW_SIZE.height, h))};
}

veneer::Result<void> configure_main_window(App& app) {
    // When there is no primary monitor, display stays empty and the size falls back to
    // MAX_WINDOW_SIZE.
    std::optional<DisplayArea> display;
    if (auto monitor = app.primary_monitor()) {
        display = DisplayArea{monitor->work_area_size.width, monitor->work_area_size.height,
                              monitor->scale_factor};
    }
    const LogicalSize size = main_window_size(display);
    // The window is built hidden and shown by the reveal thread after STARTUP_REVEAL_DELAY (10 s),
    // so it appears even if no page-load reveal happens. on_navigation makes navigation_policy
    // decide every navigation in this window.
    auto window = veneer::WebviewWindowBuilder(app, std::string(MAIN_WINDOW),
                                               veneer::WebviewUrl::app_page("index.html"))
                      .title("Ostrel")
                      .inner_size(size.width, size.height)
                      .min_inner_size(MIN_WINDOW_SIZE.width, MIN_WINDOW_SIZE.height)
                      .resizable(true)
                      .fullscreen(false)
                      .visible(false)
                      .center()
                      .title_bar_style(veneer::TitleBarStyle::overlay)
                      .hidden_title(true)
                      .disable_drag_drop_handler()
                      .on_navigation(navigation_policy)
                      .build();
    if (!window) {
        // A build error is handed back to the shell as the setup result.
        return window.error();
    }
    reveal_later(std::move(window.value()), STARTUP_REVEAL_DELAY);
    return {};
}

namespace {

// Sleeps the whole delay; a signal only interrupts the current stretch.
void sleep_for(Delay delay) {
    // The nanoseconds must stay below one second, because nanosleep rejects a larger tv_nsec with
    // EINVAL, which ends the loop at once.
    timespec remaining{static_cast<time_t>(delay.seconds), static_cast<long>(delay.nanoseconds)};
    // nanosleep writes the unslept rest back into remaining, so each retry after EINTR sleeps only
    // what is left. Any other error stops the loop.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

}  // namespace

veneer::ThreadOptions reveal_thread_options() {
    return {.name = "", .stack_size = REVEAL_THREAD_STACK_SIZE};
}

void reveal_later(WebviewWindow window, Delay delay) {
    // The window is moved into the thread, which owns it for the whole delay. Several reveals may
    // be pending at once; each one shows the window only if it is still hidden.
    auto thread =
        veneer::spawn_thread(reveal_thread_options(), [window = std::move(window), delay] {
            sleep_for(delay);
            auto visible = window.is_visible();
            // When the visibility query fails, the window is left as it is.
            if (visible && !visible.value()) {
                (void)window.show();
            }
        });
    if (!thread) {
        veneer::fatal("failed to spawn thread", thread.error().message);
    }
    // Nothing waits on the reveal; the thread ends after its single check.
    thread->detach();
}

void on_page_loaded(WebviewWindow& webview, const veneer::PageLoadPayload& payload) {
    if (payload.event != veneer::PageLoadEvent::finished) {
        return;
    }
    // Only a finished load whose scheme begins with "http" triggers a reveal. Internal scheme
    // pages rely on the startup reveal instead.
    if (!payload.url.scheme().starts_with("http")) {
        return;
    }
    // The main window is looked up by name, so the reveal always targets it after
    // PAGE_REVEAL_DELAY (1.5 s), whichever webview reported the load.
    if (auto main = webview.app().get_webview_window(MAIN_WINDOW)) {
        reveal_later(std::move(*main), PAGE_REVEAL_DELAY);
    }
}

void hide_on_close(WebviewWindow& window, const veneer::WindowEvent& event) {
    const auto* close = std::get_if<veneer::window_event::CloseRequested>(&event);
    if (close == nullptr) {
        return;
    }
    // A hidden window that no second start can bring back would leave the program running
    // unseen: without a session bus, closing quits.
    if (!window.app().can_be_reopened()) {
        // Exit code 0 ends the program instead of leaving an unreachable hidden window.
        window.app().exit(0);
        return;
    }
    // The close is cancelled and the window is only hidden, so on_reopen can show it again later.
    close->api.prevent_close();
    (void)window.hide();
}

void on_reopen(App& app, const veneer::RunEvent& event) {
    const auto* reopen = std::get_if<veneer::run_event::Reopen>(&event);
    // Only a reopen with no visible window acts; any other run event is ignored.
    if (reopen == nullptr || reopen->has_visible_windows) {
        return;
    }
    if (auto main = app.get_webview_window(MAIN_WINDOW)) {
        (void)main->show();
        (void)main->set_focus();
    }
}

NavigationAction decide_navigation(const veneer::Url& url) {
    const std::string_view scheme = url.scheme();
    auto is = [scheme](std::string_view name) { return scheme == name; };
    if (std::any_of(INTERNAL_SCHEMES.begin(), INTERNAL_SCHEMES.end(), is)) {
        return NavigationAction::allow;
    }
    if (scheme == "http" || scheme == "https") {
        const auto host = url.host();
        // An http address without a host also falls through to the external branch.
        if (host &&
            std::find(ALLOWED_HOSTS.begin(), ALLOWED_HOSTS.end(), *host) != ALLOWED_HOSTS.end()) {
            return NavigationAction::allow;
        }
    }
    if (std::any_of(EXTERNAL_SCHEMES.begin(), EXTERNAL_SCHEMES.end(), is)) {
        return NavigationAction::open_externally;
    }
    return NavigationAction::refuse;
}

bool navigation_policy(const veneer::Url& url) {
    // The action becomes the shell's boolean, where true lets the navigation proceed. An
    // externally opened address is still refused in the window.
    switch (decide_navigation(url)) {
        case NavigationAction::allow:
            return true;
        case NavigationAction::open_externally:
            open_externally(url.as_str());
            return false;
        case NavigationAction::refuse:
            return false;
    }
    // This line is reached only for a value outside the three enumerators.
    return false;
}

void open_externally(std::string_view url) {
    // The owned string outlives the call, and a one-element span of it forms the opener's argument
    // list.
    const std::string argument(url);
    // The outcome is discarded: the navigation is refused whether or not the opener started.
    (void)veneer::spawn_detached(veneer::plugins::system_opener, std::span(&argument, 1));
}

}  // namespace ostrel
