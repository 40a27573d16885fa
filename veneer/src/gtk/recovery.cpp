// The web view comes back to a working page by itself. When its web process ends (killed,
// crashed, out of memory) the view would keep its last picture for ever; when the engine refuses
// a main-frame redirect on its own (to a file:, data: or internal address), the page that started
// the navigation is left without a load to finish or an error page that is no page of the
// application; when a main-frame load of a web address fails, the engine's error page has no way
// back. In each case the view loads its start page again, which finds the remote application and
// returns to it, or says it cannot; ReloadBackoff keeps a page or a server that does this again
// and again from spinning the machine. A navigation that fails before its page commits is the
// exception while a page of the application is on show: the engine keeps that page, with what the
// user typed into it, and the user may try again from it.
#include <string_view>

#include "core.hpp"

namespace veneer {
namespace {

bool is_web_address(std::string_view uri) {
    return uri.starts_with("http:") || uri.starts_with("https:");
}

void schedule_start_page(WindowCore& window) {
    auto& recovery = window.recovery;
    if (recovery.reload.pending())
        return;  // one reload answers every loss before it
    const auto wait = recovery.backoff.next_wait(ReloadBackoff::Clock::now());
    recovery.reload.set(g_timeout_add(
        static_cast<guint>(wait.count()),
        [](gpointer data) -> gboolean {
            auto& window = *static_cast<WindowCore*>(data);
            window.recovery.reload.forget();
            webkit_web_view_load_uri(window.webview.get(), window.start_address.c_str());
            return G_SOURCE_REMOVE;
        },
        &window));
}

// Whether the view still shows a page of the application that it committed: a failed or dropped
// navigation away from it costs the user nothing. The address checks that the engine did not
// empty the view (a load it drops may take the page with it).
bool shows_application_page(const WindowCore& window) {
    const char* current = webkit_web_view_get_uri(window.webview.get());
    return window.recovery.application_shown && current != nullptr && is_web_address(current) &&
           window.start_address != current;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    auto& window = *static_cast<WindowCore*>(data);
    window.recovery.application_shown = false;  // the page went with its process
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return;  // ended on purpose
    schedule_start_page(window);
}

// A page that commits while a reload waits out its backoff has brought the view back already
// (after a failed load the last page stays, and the user may go on from it): the reload would
// only throw that page away. A committed web address is a page of the application: every
// main-frame web address the view commits went through the window's navigation policy (asked for
// each navigation and each redirect; the view commits nothing it refused), except the engine's
// error page, which commits under the address that failed.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& window = *static_cast<WindowCore*>(data);
    auto& recovery = window.recovery;
    if (event == WEBKIT_LOAD_STARTED) {
        recovery.load_open = true;
        recovery.load_committed = false;
    } else if (event == WEBKIT_LOAD_COMMITTED) {
        recovery.reload.reset();
        recovery.load_committed = true;
        const char* uri = webkit_web_view_get_uri(view);
        recovery.application_shown = uri != nullptr && is_web_address(uri) &&
                                     window.start_address != uri &&
                                     recovery.error_page_address != uri;
        recovery.error_page_address.clear();
    } else if (event == WEBKIT_LOAD_FINISHED) {
        recovery.load_open = false;
        recovery.stall_check.reset();
    }
}

// A main-frame load that stops without finishing (no FINISHED, not even after a failure) has
// been dropped by the engine, which may take the page that started it along (the view's address
// is then empty). Dropped before it committed, with that page still on show, it lost nothing.
// The check waits a moment because the engine may report the end of loading before the load's
// own events.
void on_is_loading(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto& window = *static_cast<WindowCore*>(data);
    if (webkit_web_view_is_loading(view) || !window.recovery.load_open)
        return;
    window.recovery.stall_check.set(g_timeout_add(
        100,
        [](gpointer data) -> gboolean {
            auto& window = *static_cast<WindowCore*>(data);
            window.recovery.stall_check.forget();
            if (window.recovery.load_open && !webkit_web_view_is_loading(window.webview.get())) {
                window.recovery.load_open = false;
                if (!window.recovery.load_committed && shows_application_page(window))
                    return G_SOURCE_REMOVE;
                schedule_start_page(window);
            }
            return G_SOURCE_REMOVE;
        },
        &window));
}

// Loads the engine ended itself: cancelled (stopped, or replaced by another navigation) or
// interrupted by a policy decision (turned into a download, refused). They are no failure.
bool ended_on_purpose(const GError* error) {
    return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
           g_error_matches(error, WEBKIT_POLICY_ERROR,
                           WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
}

// A failed main-frame load of a web address (network gone, name not resolved, TLS refused, a
// response the engine cannot parse, too many redirects) would leave the engine's error page,
// with no way back but quitting. When it failed before its page committed (the engine says so:
// the load event is not COMMITTED) and the view still shows a page of the application, that page
// stays as it is, with no error page and no reload. Otherwise every such load passed the window's
// navigation policy before it reached the network, so it is one the window keeps: the start page
// instead, whose check leads back or shows why it cannot. The engine's own refusals of a web
// address (a restricted port) from elsewhere keep its error page. A navigation that ends on an
// address that is not a web address (a redirect the engine refused, which may leave the view
// blank under the old address) gets no error page under that address either. A failing start
// page never reloads itself.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* failing_uri,
                        GError* error, gpointer data) {
    auto& window = *static_cast<WindowCore*>(data);
    if (ended_on_purpose(error) || failing_uri == nullptr || window.start_address == failing_uri)
        return FALSE;
    if (is_web_address(failing_uri)) {
        if (event != WEBKIT_LOAD_COMMITTED && shows_application_page(window))
            return TRUE;
        if (error->domain == WEBKIT_POLICY_ERROR) {
            window.recovery.application_shown = false;
            window.recovery.error_page_address = failing_uri;
            return FALSE;
        }
    } else {
        const char* current = webkit_web_view_get_uri(view);
        if (current == nullptr || !is_web_address(current))
            return FALSE;
    }
    schedule_start_page(window);
    return TRUE;
}

}  // namespace

namespace gtk {

void install_recovery(WindowCore& window) {
    WebKitWebView* view = window.webview.get();
    window.signals.connect(view, "web-process-terminated", on_web_process_terminated, &window);
    window.signals.connect(view, "load-changed", on_load_changed, &window);
    window.signals.connect(view, "notify::is-loading", on_is_loading, &window);
    window.signals.connect(view, "load-failed", on_load_failed, &window);
}

}  // namespace gtk
}  // namespace veneer
