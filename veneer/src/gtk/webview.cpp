// The web view of a window: one shared web context with persistent web data, the page scripts,
// the navigation decisions and the page-load events.
#include <algorithm>

#include "../dispatch.hpp"
#include "../languages.hpp"
#include "core.hpp"

namespace veneer::scripts {
extern const std::string_view bridge_script;
extern const std::string_view drag_script;
extern const std::string_view download_script;
}  // namespace veneer::scripts

namespace veneer {
namespace {

// The languages the desktop asks for, whether or not a locale of that name is installed: the
// web view's own default follows the C library's locale, which falls back to "C" (English) for
// a locale that is not generated.
void set_preferred_languages(WebKitWebContext* context) {
    const char* const* names = g_get_language_names();
    std::size_t count = 0;
    while (names[count] != nullptr)
        ++count;
    const auto tags = language_tags(std::span(names, count));
    if (tags.empty())
        return;  // only "C": the web view's default
    std::vector<const char*> list;
    for (const auto& tag : tags)
        list.push_back(tag.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context, list.data());
}

void replace_all(std::string& script, std::string_view placeholder, std::string_view value) {
    for (auto at = script.find(placeholder); at != std::string::npos;
         at = script.find(placeholder, at + value.size())) {
        script.replace(at, placeholder.size(), value);
    }
}

// Every web process loads the shell's extension, which runs the bridge and download scripts in
// the top frame with its native functions (see webext/bridge_extension.cpp). The invoke key goes
// to the extension alone: no script ever holds it.
void set_up_web_extension(const AppCore& app, WebKitWebContext* context) {
    std::string bridge(scripts::bridge_script);
    replace_all(bridge, "__VENEER_OS__", "linux");
    replace_all(bridge, "__VENEER_MAX_MESSAGE_SIZE__", std::to_string(max_message_size));
    replace_all(bridge, "__VENEER_TOO_LARGE_ERROR__", too_large_error);
    const std::string download(scripts::download_script);
    const char* page_scripts[] = {bridge.c_str(), download.c_str()};
    GVariant* setup = g_variant_ref_sink(g_variant_new("(st@as)", app.invoke_key.c_str(),
                                                       static_cast<guint64>(max_message_size),
                                                       g_variant_new_strv(page_scripts, 2)));
    // Serialised once here: the engine keeps the value and hands the same bytes to every web
    // process it starts.
    g_variant_get_data(setup);
    webkit_web_context_set_web_extensions_directory(context, app.web_extension_folder.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(context, setup);
    g_variant_unref(setup);
}

}  // namespace

namespace gtk {

WebKitWebContext& web_context(AppCore& app) {
    if (!app.web_context) {
        // Cookies and storage persist under the bundle identifier, so users stay signed in.
        const std::string& id = app.context.config.bundle_identifier;
        GString data_dir(g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr));
        GString cache_dir(g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr));
        auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(
            webkit_website_data_manager_new("base-data-directory", data_dir.get(),
                                            "base-cache-directory", cache_dir.get(), nullptr));
        app.web_context = GObjectPtr<WebKitWebContext>::adopt(
            webkit_web_context_new_with_website_data_manager(manager.get()));
        GString cookies(g_build_filename(data_dir.get(), "cookies.sqlite", nullptr));
        webkit_cookie_manager_set_persistent_storage(
            webkit_web_context_get_cookie_manager(app.web_context.get()), cookies.get(),
            WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        set_preferred_languages(app.web_context.get());
        set_up_web_extension(app, app.web_context.get());
        install_download_saving(app.web_context.get());
        register_asset_scheme(app, app.web_context.get());
    }
    return *app.web_context.get();
}

}  // namespace gtk

namespace {

// A script of the top frame, run before any of the page's, after the bridge object exists.
void add_script(WebKitUserContentManager* manager, std::string_view source) {
    const std::string text(source);
    WebKitUserScript* script =
        webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

// Plugins may refuse what the window's own rule allowed; the first refusal is final.
bool navigation_allowed(const WindowCore& window, const Url& url) {
    if (window.navigation && !window.navigation(url))
        return false;
    return std::all_of(
        window.app->plugins.begin(), window.app->plugins.end(),
        [&](const Plugin& p) { return p.on_navigation == nullptr || p.on_navigation(url); });
}

const char* request_uri(WebKitNavigationAction* action) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    return request ? webkit_uri_request_get_uri(request) : nullptr;
}

bool request_allowed(const WindowCore& window, WebKitNavigationAction* action) {
    const char* uri = request_uri(action);
    if (uri == nullptr)
        return false;
    auto url = Url::parse(uri);
    if (!url)
        return false;
    const bool allowed = navigation_allowed(window, url.value());
    // A server may send the window on only to another web address. The engine refuses the rest
    // by itself, and then leaves no working page; refused here, the page that asked stays. The
    // policy still hears of it, so a redirect to a mail address reaches the system opener.
    if (webkit_navigation_action_is_redirect(action) && url->scheme() != "https" &&
        url->scheme() != "http")
        return false;
    return allowed;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto& window = *static_cast<WindowCore*>(data);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = request_uri(action);
            if (uri != nullptr && gtk::take_download_mark(window, uri)) {
                // A download is not put to the policy.
                webkit_policy_decision_download(decision);
            } else if (request_allowed(window, action)) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            // The shell never opens a second window; the address still meets the policy, so an
            // outside link reaches the system opener as a navigation would.
            auto* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            request_allowed(window, action);
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            return gtk::decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
        default:
            return FALSE;
    }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& window = *static_cast<WindowCore*>(data);
    if (event == WEBKIT_LOAD_COMMITTED)
        gtk::check_bridge_greeting(window);
    if (window.app->page_load == nullptr)
        return;
    PageLoadEvent kind;
    if (event == WEBKIT_LOAD_STARTED) {
        kind = PageLoadEvent::started;
    } else if (event == WEBKIT_LOAD_FINISHED) {
        kind = PageLoadEvent::finished;
    } else {
        return;
    }
    const char* uri = webkit_web_view_get_uri(view);
    auto url = Url::parse(uri ? uri : "");
    if (!url)
        return;
    auto handle = window.app->find_window(window.label);
    if (!handle)
        return;
    WebviewWindow webview(handle);
    window.app->page_load(webview, PageLoadPayload{std::move(url.value()), kind});
}

std::string app_page_address(std::string_view path) {
    while (path.starts_with('/'))
        path.remove_prefix(1);
    return "veneer://localhost/" + std::string(path);
}

}  // namespace

namespace gtk {

Result<void> attach_webview(WindowCore& window, const WebviewUrl& url) {
    AppCore& app = *window.app;
    window.content_manager =
        GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    WebKitUserContentManager* manager = window.content_manager.get();
    add_script(manager, scripts::drag_script);
    for (const Plugin& plugin : app.plugins) {
        if (plugin.page_script)
            add_script(manager, *plugin.page_script);
    }

    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", &web_context(app),
                                     "user-content-manager", manager, nullptr));
    window.webview = GObjectPtr<WebKitWebView>::retain(view);
    install_bridge(window);

    window.signals.connect(view, "decide-policy", on_decide_policy, &window);
    window.signals.connect(view, "create", on_create, &window);
    window.signals.connect(view, "load-changed", on_load_changed, &window);
    install_recovery(window);

    window.start_address =
        url.kind == WebviewUrl::Kind::app ? app_page_address(url.value) : url.value;
    if (!Url::parse(window.start_address))
        return make_error("invalid page address \"" + window.start_address + "\"");
    webkit_web_view_load_uri(view, window.start_address.c_str());
    return {};
}

}  // namespace gtk
}  // namespace veneer
