// The yardstick of the end-to-end timing harness: WebKitGTK with nothing around it. One GTK
// window (hidden, like the launcher's at start, and of the size the launcher picks on a
// 1920 x 1080 display) holding one web view that loads a page from a custom scheme, served from
// memory. The web data live in persistent folders with an SQLite cookie store, as the launcher's
// do, so both network processes have the same work. One script message handler with reply
// answers every message at once with a fixed small JSON text.
//
//   ostrel-bench-bare <page.html> [--application <id>]
//
// Prints and answers what bench/e2e/channel.hpp describes.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "channel.hpp"

namespace {

constexpr int window_width = 1440;
constexpr int window_height = 900;
constexpr char scheme[] = "bare";
constexpr char handler_name[] = "bare";
constexpr char answer[] = R"({"ok":true,"value":"1.0.1"})";

struct Page {
    std::string html;
};

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto& page = *static_cast<const Page*>(data);
    g_autoptr(GBytes) bytes = g_bytes_new_static(page.html.data(), page.html.size());
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(page.html.size()),
                                     "text/html");
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) {
    g_autoptr(JSCValue) text = jsc_value_new_string(jsc_value_get_context(value), answer);
    webkit_script_message_reply_return_value(reply, text);
    return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    const double t = bench::monotonic_seconds();
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) {
        return;
    }
    const char* uri = webkit_web_view_get_uri(view);
    bench::emit_page_load(event == WEBKIT_LOAD_FINISHED, uri != nullptr ? uri : "", t);
}

// The web context, the web view and the hidden window, loading the page; in `app`'s window when
// there is an application.
void open_window(const Page& page, GtkApplication* app) {
    bench::emit_mark("setup");
    g_autofree gchar* data_dir =
        g_build_filename(g_get_user_data_dir(), "ostrel-bench-bare", nullptr);
    g_autofree gchar* cache_dir =
        g_build_filename(g_get_user_cache_dir(), "ostrel-bench-bare", nullptr);
    g_autofree gchar* cookies = g_build_filename(data_dir, "cookies.sqlite", nullptr);
    g_autoptr(WebKitWebsiteDataManager) manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
    g_autoptr(WebKitWebContext) context = webkit_web_context_new_with_website_data_manager(manager);
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context),
                                                 cookies, WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    webkit_web_context_register_uri_scheme(context, scheme, serve, const_cast<Page*>(&page),
                                           nullptr);

    g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler_name,
                                                                           nullptr);
    g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_message),
                     nullptr);

    GtkWidget* window =
        app != nullptr ? gtk_application_window_new(app) : gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare");
    gtk_window_set_default_size(GTK_WINDOW(window), window_width, window_height);
    if (app == nullptr) {
        g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    }

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, nullptr));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));  // the window itself stays hidden, as the launcher's does

    bench::start_control_channel();
    const std::string address = std::string(scheme) + "://localhost/index.html";
    webkit_web_view_load_uri(view, address.c_str());
    bench::emit_mark("window");
}

void on_startup(GApplication*, gpointer) {
    bench::emit_mark("toolkit");
}

void on_activate(GApplication* app, gpointer data) {
    g_application_hold(app);
    open_window(*static_cast<const Page*>(data), GTK_APPLICATION(app));
}

}  // namespace

// Marks: "toolkit" once GTK is initialised, "setup" before the window is made, "window" once the
// page is requested. With --application the same runs inside a GtkApplication with that id (on
// the session bus), to tell the cost of the application machinery from the rest.
int main(int argc, char** argv) {
    bench::emit_main();
    const bool application = argc == 4 && std::string_view(argv[2]) == "--application";
    if (argc != 2 && !application) {
        std::fputs("usage: ostrel-bench-bare <page.html> [--application <id>]\n", stderr);
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    const Page page{std::string(std::istreambuf_iterator<char>(file), {})};

    if (application) {
        g_autoptr(GtkApplication) app = gtk_application_new(argv[3], G_APPLICATION_DEFAULT_FLAGS);
        g_signal_connect_after(app, "startup", G_CALLBACK(on_startup), nullptr);
        g_signal_connect(app, "activate", G_CALLBACK(on_activate), const_cast<Page*>(&page));
        return g_application_run(G_APPLICATION(app), 0, nullptr);
    }
    gtk_init(nullptr, nullptr);
    bench::emit_mark("toolkit");
    open_window(page, nullptr);
    gtk_main();
    return 0;
}
