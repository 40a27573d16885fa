// The "window" command family. Every command acts on the window of the calling web view unless
// the argument "label" names another one.
#include <gdk/gdk.h>

#include "../src/gtk/core.hpp"
#include "builtin.hpp"

namespace veneer {
namespace {

std::shared_ptr<WindowCore> target_window(const Invocation& call) {
    std::string label = call.caller().window_label;
    if (const auto& args = call.args(); args.is_object()) {
        if (auto named = args.find("label"); named != args.end() && named->is_string()) {
            label = named->get<std::string>();
        }
    }
    return call.app().core().find_window(label);
}

// Wraps an action on the target window that answers null.
CommandHandler window_action(void (*action)(WindowCore&)) {
    return [action](Invocation call) {
        auto window = target_window(call);
        if (!window) {
            call.reject("window not found");
            return;
        }
        action(*window);
        call.resolve(nullptr);
    };
}

void start_dragging(WindowCore& window) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window.window.get()));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window.window.get(), 1, x, y, GDK_CURRENT_TIME);
}

void toggle_maximize(WindowCore& window) {
    if (!window.resizable)
        return;
    if (window.state & GDK_WINDOW_STATE_MAXIMIZED) {
        gtk_window_unmaximize(window.window.get());
    } else {
        gtk_window_maximize(window.window.get());
    }
}

}  // namespace

CommandTable window_commands() {
    CommandTable table;
    table["show"] = window_action(
        [](WindowCore& w) { (void)WebviewWindow(w.app->find_window(w.label)).show(); });
    table["set_focus"] = window_action(
        [](WindowCore& w) { (void)WebviewWindow(w.app->find_window(w.label)).set_focus(); });
    table["start_dragging"] = window_action(start_dragging);
    table["internal_toggle_maximize"] = window_action(toggle_maximize);
    return table;
}

}  // namespace veneer
