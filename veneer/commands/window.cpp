// The "window" command family: the table, and the commands that read a window's state.
#include "builtin.hpp"
#include "window_command.hpp"
#include "window_geometry.hpp"
#include "window_target.hpp"

namespace veneer {

CommandHandler window_command(WindowCommand body) {
    return [body = std::move(body)](Invocation call) {
        ArgReader args(call.args());
        const auto window = target_window(call, args);
        if (!window) {
            call.reject(args.error());
            return;
        }
        auto answer = body(*window, args);
        if (!answer) {
            call.reject(answer.error().message);
            return;
        }
        call.resolve(std::move(answer.value()));
    };
}

namespace {

GtkWindow* gtk_window_of(const WindowCore& window) {
    return window.window.get();
}

// A command that reads the window and takes no argument of its own.
template <class Read>
CommandHandler getter(Read read) {
    return window_command([read](WindowCore& window, ArgReader&) -> Result<nlohmann::json> {
        return nlohmann::json(read(window));
    });
}

CommandHandler unsupported() {
    return [](Invocation call) { call.reject("unsupported on this platform"); };
}

bool has_state(const WindowCore& window, GdkWindowState state) {
    return (window.state & state) != 0;
}

// GTK has no per-window switches for these: the window manager offers them for every normal
// window, and maximising takes a resizable one.
bool is_normal_window(const WindowCore& window) {
    return gtk_window_get_type_hint(gtk_window_of(window)) == GDK_WINDOW_TYPE_HINT_NORMAL;
}

Result<nlohmann::json> cursor_position(WindowCore& window, ArgReader&) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(gtk_window_of(window)));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (pointer == nullptr)
        return make_error("there is no pointer on this display");
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    const int scale = scale_factor(window);
    return to_json(PhysicalPosition{x * scale, y * scale});
}

bool contains(const Monitor& monitor, double x, double y) {
    return x >= monitor.position.x && y >= monitor.position.y &&
           x < monitor.position.x + static_cast<double>(monitor.size.width) &&
           y < monitor.position.y + static_cast<double>(monitor.size.height);
}

void monitor_from_point(Invocation call) {
    ArgReader args(call.args());
    const double x = args.required<double>("x");
    const double y = args.required<double>("y");
    if (!args.ok()) {
        call.reject(args.error());
        return;
    }
    for (const Monitor& monitor : call.app().available_monitors()) {
        if (contains(monitor, x, y)) {
            call.resolve(to_json(monitor));
            return;
        }
    }
    call.resolve(nullptr);
}

void add_monitor_getters(CommandTable& table) {
    table["current_monitor"] = getter([](WindowCore& w) { return to_json(current_monitor(w)); });
    table["primary_monitor"] = [](Invocation call) {
        call.resolve(to_json(call.app().primary_monitor()));
    };
    table["available_monitors"] = [](Invocation call) {
        nlohmann::json monitors = nlohmann::json::array();
        for (const Monitor& monitor : call.app().available_monitors())
            monitors.push_back(to_json(monitor));
        call.resolve(std::move(monitors));
    };
    table["monitor_from_point"] = monitor_from_point;
    table["cursor_position"] = window_command(cursor_position);
}

}  // namespace

void add_window_getters(CommandTable& table) {
    table["scale_factor"] = getter([](WindowCore& w) { return double(scale_factor(w)); });
    table["inner_position"] = getter([](WindowCore& w) { return to_json(inner_position(w)); });
    table["outer_position"] = getter([](WindowCore& w) { return to_json(outer_position(w)); });
    table["inner_size"] = getter([](WindowCore& w) { return to_json(inner_size(w)); });
    table["outer_size"] = getter([](WindowCore& w) { return to_json(outer_size(w)); });

    table["is_fullscreen"] =
        getter([](WindowCore& w) { return has_state(w, GDK_WINDOW_STATE_FULLSCREEN); });
    table["is_minimized"] =
        getter([](WindowCore& w) { return has_state(w, GDK_WINDOW_STATE_ICONIFIED); });
    table["is_maximized"] =
        getter([](WindowCore& w) { return has_state(w, GDK_WINDOW_STATE_MAXIMIZED); });
    table["is_always_on_top"] =
        getter([](WindowCore& w) { return has_state(w, GDK_WINDOW_STATE_ABOVE); });
    table["is_focused"] =
        getter([](WindowCore& w) { return gtk_window_is_active(gtk_window_of(w)) == TRUE; });
    table["is_decorated"] =
        getter([](WindowCore& w) { return gtk_window_get_decorated(gtk_window_of(w)) == TRUE; });
    table["is_resizable"] =
        getter([](WindowCore& w) { return gtk_window_get_resizable(gtk_window_of(w)) == TRUE; });
    table["is_maximizable"] = getter([](WindowCore& w) {
        return is_normal_window(w) && gtk_window_get_resizable(gtk_window_of(w)) == TRUE;
    });
    table["is_minimizable"] = getter(is_normal_window);
    table["is_closable"] =
        getter([](WindowCore& w) { return gtk_window_get_deletable(gtk_window_of(w)) == TRUE; });
    table["is_visible"] = getter(
        [](WindowCore& w) { return gtk_widget_get_visible(GTK_WIDGET(gtk_window_of(w))) == TRUE; });
    table["is_enabled"] = getter([](WindowCore& w) {
        return gtk_widget_get_sensitive(GTK_WIDGET(gtk_window_of(w))) == TRUE;
    });
    table["title"] = getter([](WindowCore& w) {
        const char* title = gtk_window_get_title(gtk_window_of(w));
        return std::string(title ? title : "");
    });

    add_monitor_getters(table);

    table["get_all_windows"] = [](Invocation call) {
        nlohmann::json labels = nlohmann::json::array();
        for (const auto& window : call.app().core().windows)
            labels.push_back(window->label);
        call.resolve(std::move(labels));
    };
    // Identities of the mobile systems' activities and scenes; a desktop window has neither.
    table["activity_name"] = unsupported();
    table["scene_identifier"] = unsupported();
}

CommandTable window_commands() {
    CommandTable table;
    add_window_getters(table);
    add_window_actions(table);
    add_window_theme(table);
    return table;
}

}  // namespace veneer
