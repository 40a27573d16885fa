// The "window" commands "theme" and "set_theme". The toolkit's settings hold the preference for
// the whole application (there is no per-window theme), and the web views take their colour
// scheme from the same settings, so pages see "prefers-color-scheme" follow it.
#include <algorithm>
#include <cctype>

#include "../src/gtk/gobject.hpp"
#include "window_command.hpp"

namespace veneer {

namespace {

constexpr const char* prefer_dark = "gtk-application-prefer-dark-theme";

bool ends_with_dark(std::string_view name) {
    for (std::string_view suffix : {"-dark", ":dark"}) {
        if (name.size() >= suffix.size() &&
            std::equal(suffix.rbegin(), suffix.rend(), name.rbegin(), [](char a, char b) {
                return a == std::tolower(static_cast<unsigned char>(b));
            })) {
            return true;
        }
    }
    return false;
}

// Dark when the application asks for the dark variant or the theme itself is a dark one.
Theme effective_theme(GtkSettings* settings) {
    gboolean dark_variant = FALSE;
    gchar* raw_name = nullptr;
    g_object_get(settings, prefer_dark, &dark_variant, "gtk-theme-name", &raw_name, nullptr);
    gtk::GString name(raw_name);
    return dark_variant || (name && ends_with_dark(name.get())) ? Theme::dark : Theme::light;
}

GtkSettings* settings_of(const WindowCore& window) {
    return gtk_widget_get_settings(GTK_WIDGET(window.window.get()));
}

const char* theme_name(Theme theme) {
    return theme == Theme::dark ? "dark" : "light";
}

Result<nlohmann::json> set_theme(WindowCore& window, ArgReader& args) {
    const std::optional<std::string> theme = args.optional<std::string>("theme");
    if (args.ok() && theme && *theme != "light" && *theme != "dark")
        args.fail("argument 'theme' must be \"light\", \"dark\" or null");
    if (!args.ok())
        return make_error(args.error());

    GtkSettings* settings = settings_of(window);
    const Theme before = effective_theme(settings);
    if (!theme) {
        gtk_settings_reset_property(settings, prefer_dark);  // back to the desktop's choice
    } else {
        g_object_set(settings, prefer_dark, *theme == "dark" ? TRUE : FALSE, nullptr);
    }
    const Theme after = effective_theme(settings);
    if (after != before) {
        const auto windows = window.app->windows;  // a hook may open or close windows
        for (const auto& each : windows)
            gtk::emit_window_event(*each, window_event::ThemeChanged{after});
    }
    return nlohmann::json();
}

}  // namespace

void add_window_theme(CommandTable& table) {
    table["theme"] = window_command([](WindowCore& window, ArgReader&) -> Result<nlohmann::json> {
        return nlohmann::json(theme_name(effective_theme(settings_of(window))));
    });
    table["set_theme"] = window_command(set_theme);
}

}  // namespace veneer
