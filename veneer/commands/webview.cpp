// The "webview" command family: the application's web views, where the caller's sits in its
// window, and the web inspector.
#include "builtin.hpp"
#include "window_geometry.hpp"
#include "window_target.hpp"

namespace veneer {

namespace {

// A command on the web view named by "label" (the caller's by default).
template <class Act>
CommandHandler on_webview(Act act) {
    return [act](Invocation call) {
        ArgReader args(call.args());
        const auto window = target_webview(call, args);
        if (!window || !window->webview) {
            call.reject(args.ok() ? "the window has no webview" : args.error());
            return;
        }
        call.resolve(act(*window));
    };
}

// The inspector is reached through the developer extras, which stay off until a page first asks
// for it.
nlohmann::json toggle_devtools(WindowCore& window) {
    WebKitWebView* view = window.webview.get();
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    if (!webkit_settings_get_enable_developer_extras(settings))
        webkit_settings_set_enable_developer_extras(settings, TRUE);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
    if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
        webkit_web_inspector_close(inspector);
    } else {
        webkit_web_inspector_show(inspector);
    }
    return nullptr;
}

}  // namespace

CommandTable webview_commands() {
    CommandTable table;
    table["get_all_webviews"] = [](Invocation call) {
        nlohmann::json webviews = nlohmann::json::array();
        for (const auto& window : call.app().core().windows) {
            if (window->webview)
                webviews.push_back({{"label", window->label}, {"windowLabel", window->label}});
        }
        call.resolve(std::move(webviews));
    };
    table["webview_position"] =
        on_webview([](WindowCore& window) { return to_json(webview_position(window)); });
    table["webview_size"] =
        on_webview([](WindowCore& window) { return to_json(webview_size(window)); });
    table["internal_toggle_devtools"] = on_webview(toggle_devtools);
    return table;
}

}  // namespace veneer
