// The web view comes back to a working page by itself. When its web process ends (killed,
// crashed, out of memory) the view would keep its last picture for ever; when the engine refuses
// a main-frame redirect on its own (to a file:, data: or internal address), the page that started
// the navigation is left without a load to finish or an error page that is no page of the
// application; when a main-frame load of a web address fails, the engine's error page has no way
// back. In each case the view loads its start page again, which finds the remote application and
// returns to it, or says it cannot; ReloadBackoff keeps a page or a server that does this again
// and again from spinning the machine.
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

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return;  // ended on purpose
    schedule_start_page(*static_cast<WindowCore*>(data));
}

// A page that commits while a reload waits out its backoff has brought the view back already
// (after a failed load the last page stays, and the user may go on from it): the reload would
// only throw that page away.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto& recovery = static_cast<WindowCore*>(data)->recovery;
    if (event == WEBKIT_LOAD_STARTED) {
        recovery.load_open = true;
    } else if (event == WEBKIT_LOAD_COMMITTED) {
        recovery.reload.reset();
    } else if (event == WEBKIT_LOAD_FINISHED) {
        recovery.load_open = false;
        recovery.stall_check.reset();
    }
}

// A main-frame load that stops without finishing (no FINISHED, not even after a failure) has
// been dropped by the engine, and with it the page that started it. The check waits a moment
// because the engine may report the end of loading before the load's own events.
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
// response the engine cannot parse) would leave the engine's error page, with no way back but
// quitting. Every such load passed the window's navigation policy before it reached the network,
// so it is one the window keeps: the start page instead, whose check leads back or shows why it
// cannot. The engine's own refusals of a web address (a restricted port) keep its error page. A
// navigation that ends on an address that is not a web address (a redirect the engine refused)
// gets no error page under that address either. A failing start page never reloads itself.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri, GError* error,
                        gpointer data) {
    auto& window = *static_cast<WindowCore*>(data);
    if (ended_on_purpose(error) || failing_uri == nullptr || window.start_address == failing_uri)
        return FALSE;
    if (is_web_address(failing_uri)) {
        if (error->domain == WEBKIT_POLICY_ERROR)
            return FALSE;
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
