#include "page_watch.hpp"

#include <memory>

namespace veneer {

namespace {

struct PageWatch {
    std::function<void()> on_replaced;
};

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED)
        static_cast<PageWatch*>(data)->on_replaced();
}

void release_watch(gpointer data, GClosure*) {
    std::unique_ptr<PageWatch> watch(static_cast<PageWatch*>(data));
}

}  // namespace

void watch_page_replaced(WindowCore& window, const std::string& key,
                         std::function<void()> on_replaced) {
    if (!window.webview)
        return;
    GObject* view = G_OBJECT(window.webview.get());
    const std::string marker = "veneer-page-watch:" + key;
    if (g_object_get_data(view, marker.c_str()) != nullptr)
        return;
    auto watch = std::make_unique<PageWatch>(PageWatch{std::move(on_replaced)});
    // The watch lives as long as the connection: GLib frees it when the web view goes.
    g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_changed), watch.release(),
                          release_watch, GConnectFlags{});
    g_object_set_data(view, marker.c_str(), GINT_TO_POINTER(1));
}

}  // namespace veneer
