// The GTK backend's state: the application core behind App, and the window core behind
// WebviewWindow handles. Main thread only, except where a member says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../call_order.hpp"
#include "../dispatch.hpp"
#include "../download_folder.hpp"
#include "../download_notes.hpp"
#include "../main_thread.hpp"
#include "../reload_backoff.hpp"
#include "gobject.hpp"
#include "veneer/app.hpp"

namespace veneer {

struct WindowCore {
    std::string label;
    AppCore* app = nullptr;
    std::shared_ptr<MainThread> main_thread;  // shared with handles on other threads

    gtk::GObjectPtr<GtkWindow> window;
    gtk::GObjectPtr<WebKitWebView> webview;
    gtk::GObjectPtr<WebKitUserContentManager> content_manager;
    NavigationHook navigation = nullptr;
    // Where the web view started, loaded again when it loses its page (see recovery.cpp).
    std::string start_address;
    struct Recovery {
        ReloadBackoff backoff;
        gtk::SourceId reload;
        bool load_open = false;       // a main-frame load has started and not finished
        bool load_committed = false;  // ... and has committed its page
        // The last committed page is one of the application's: a web address other than the
        // start page, and not the engine's error page.
        bool application_shown = false;
        // The engine shows its error page for this address next (its commit is no page).
        std::string error_page_address;
        gtk::SourceId stall_check;
    } recovery;
    // blob: and data: addresses the page's download links named, ahead of their navigations.
    DownloadNotes download_notes;
    // The shell's web-process extension greeted the window: the pages have their bridge.
    bool bridge_greeted = false;
    bool bridge_missing_reported = false;
    bool resizable = true;
    GdkWindowState state{};
    gtk::SignalConnections signals;

    WindowCore() = default;
    WindowCore(const WindowCore&) = delete;
    ~WindowCore();
};

struct AppCore {
    ApplicationContext context;
    std::string invoke_key;
    std::string web_extension_folder;  // absolute
    std::vector<Plugin> plugins;
    CommandRegistry commands;
    SetupHook setup = nullptr;
    PageLoadHook page_load = nullptr;
    std::vector<WindowEventHook> window_listeners;
    RunEventCallback run_callback = nullptr;

    gtk::GObjectPtr<GtkApplication> gtk_app;
    gtk::GObjectPtr<WebKitWebContext> web_context;
    std::shared_ptr<MainThread> main_thread;
    std::vector<std::shared_ptr<WindowCore>> windows;
    struct ThreadPoolDeleter {
        void operator()(GThreadPool* pool) const { g_thread_pool_free(pool, FALSE, TRUE); }
    };
    std::unique_ptr<GThreadPool, ThreadPoolDeleter> bridge_decoder;
    // Of each document, the messages pushed to bridge_decoder and not yet routed.
    CallOrder bridge_order;
    ResourceTable resources;
    bool activated = false;
    int exit_code = 0;
    App app{*this};

    void emit(const RunEvent& event) {
        if (run_callback)
            run_callback(app, event);
    }
    std::shared_ptr<WindowCore> find_window(std::string_view label) const;
};

// Pieces of the backend that other backend files call.
namespace gtk {
WebKitWebContext& web_context(AppCore& app);
Result<void> attach_webview(WindowCore& window, const WebviewUrl& url);
void register_asset_scheme(AppCore& app, WebKitWebContext* context);
void install_bridge(WindowCore& window);
// Says once, on the program's error output, when a page was shown before the shell's web-process
// extension greeted the window: it did not load, and the pages have no bridge.
void check_bridge_greeting(WindowCore& window);
void install_recovery(WindowCore& window);
// Where downloads are saved, made when missing and opened: the desktop's download folder unless it
// is the home folder on disk, else ~/Downloads, unless that is the home folder too (see
// download_folder.hpp).
Result<DownloadFolder> open_download_folder();
void install_download_saving(WebKitWebContext* context);
// Keeps a download note of the page's (a "veneer:note" message's parameters) until its
// navigation; a note without this run's key is ignored.
void take_download_note(WindowCore& window, GVariant* parameters);
// True (once) when `uri` is an address a download link named: a download, not a navigation.
bool take_download_mark(WindowCore& window, std::string_view uri);
// Saves what the view cannot or should not show; false leaves the decision to the engine.
bool decide_response(WebKitResponsePolicyDecision* decision);
void emit_window_event(WindowCore& window, const WindowEvent& event);
std::optional<Monitor> monitor_info(GdkMonitor* monitor);
}  // namespace gtk

}  // namespace veneer
