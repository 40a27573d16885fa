// The "window" commands that change a window: show, focus, centre, size, minimum size,
// resizability, moving by the pointer and maximising.
//
// Sizes come as {"type": "Logical" | "Physical", "width": n, "height": n}: logical pixels are
// the toolkit's own, physical pixels are those times the window's scale factor. A size larger
// than the screen is cut down to it: the display server cannot hold windows near the protocol's
// limit (GDK refuses native windows over 32767 pixels, and the page stops drawing and answering
// long before that), and nothing beyond the screen could be seen.
#include <algorithm>
#include <cmath>

#include "window_command.hpp"
#include "window_geometry.hpp"

namespace veneer {

namespace {

// The X protocol's limit for window coordinates and sizes.
constexpr double largest_dimension = 32767;

struct LogicalDimensions {
    int width = 0;
    int height = 0;
};

std::optional<LogicalDimensions> read_size(ArgReader& args, const WindowCore& window,
                                           double smallest) {
    const std::string type = args.required<std::string>("type");
    const double width = args.required<double>("width");
    const double height = args.required<double>("height");
    if (!args.ok())
        return std::nullopt;
    if (type != "Logical" && type != "Physical") {
        args.fail("argument 'type' must be \"Logical\" or \"Physical\"");
        return std::nullopt;
    }
    const double scale = type == "Physical" ? scale_factor(window) : 1.0;
    auto logical = [&](const char* name, double value) {
        const double pixels = std::round(value / scale);
        if (!(pixels >= smallest && pixels <= largest_dimension)) {
            args.fail("argument '" + std::string(name) + "' must be from " +
                      std::to_string(static_cast<int>(smallest)) + " to 32767 logical pixels");
        }
        return static_cast<int>(pixels);
    };
    LogicalDimensions size{logical("width", width), logical("height", height)};
    if (!args.ok())
        return std::nullopt;
    if (const auto screen = screen_bounds(window)) {
        size.width = std::min(size.width, screen->width);
        size.height = std::min(size.height, screen->height);
    }
    return size;
}

Result<nlohmann::json> set_size(WindowCore& window, ArgReader& args) {
    const auto size = read_size(args, window, 1);
    if (!size)
        return make_error(args.error());
    gtk_window_resize(window.window.get(), size->width, size->height);
    return nlohmann::json();
}

// The minimum is the content's size request, as the window builder sets it; 0 x 0 leaves only
// what the content itself needs.
Result<nlohmann::json> set_min_size(WindowCore& window, ArgReader& args) {
    const auto size = read_size(args, window, 0);
    if (!size)
        return make_error(args.error());
    GtkWidget* content = gtk_bin_get_child(GTK_BIN(window.window.get()));
    if (content == nullptr)
        return make_error("the window has no content");
    gtk_widget_set_size_request(content, size->width, size->height);
    return nlohmann::json();
}

Result<nlohmann::json> set_resizable(WindowCore& window, ArgReader& args) {
    const bool resizable = args.required<bool>("resizable");
    if (!args.ok())
        return make_error(args.error());
    window.resizable = resizable;
    gtk_window_set_resizable(window.window.get(), resizable);
    return nlohmann::json();
}

GdkMonitor* monitor_for(GtkWindow* window) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window))) {
        if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, native))
            return monitor;
    }
    if (GdkMonitor* primary = gdk_display_get_primary_monitor(display))
        return primary;
    return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

// Moves the window, frame included, to the middle of its monitor's work area. A shown window is
// moved by the distance between its frame and that place, so whatever point of the window the
// toolkit moves (the frame, or the content inside decorations of its own), the frame lands there.
Result<nlohmann::json> center(WindowCore& window, ArgReader&) {
    GtkWindow* gtk_window = window.window.get();
    GdkMonitor* monitor = monitor_for(gtk_window);
    if (monitor == nullptr)
        return make_error("the display has no monitor");
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    GtkWidget* widget = GTK_WIDGET(gtk_window);
    if (!gtk_widget_get_realized(widget)) {
        int width = 0;
        int height = 0;
        gtk_window_get_size(gtk_window, &width, &height);
        gtk_window_move(gtk_window, area.x + (area.width - width) / 2,
                        area.y + (area.height - height) / 2);
        return nlohmann::json();
    }
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gtk_widget_get_window(widget), &frame);
    int x = 0;
    int y = 0;
    gtk_window_get_position(gtk_window, &x, &y);
    gtk_window_move(gtk_window, x + area.x + (area.width - frame.width) / 2 - frame.x,
                    y + area.y + (area.height - frame.height) / 2 - frame.y);
    return nlohmann::json();
}

// The lowest mouse button held down now, or 0.
guint pressed_button(GdkDevice* pointer, GdkWindow* native) {
    GdkModifierType mask{};
    gdk_device_get_state(pointer, native, nullptr, &mask);
    constexpr std::pair<GdkModifierType, guint> buttons[] = {
        {GDK_BUTTON1_MASK, 1}, {GDK_BUTTON2_MASK, 2}, {GDK_BUTTON3_MASK, 3},
        {GDK_BUTTON4_MASK, 4}, {GDK_BUTTON5_MASK, 5},
    };
    for (const auto& [held, button] : buttons) {
        if (mask & held)
            return button;
    }
    return 0;
}

// The window manager moves the window for as long as the button that pressed the page stays
// down; without a pressed button there is no drag to hand over.
Result<nlohmann::json> start_dragging(WindowCore& window, ArgReader&) {
    GtkWidget* widget = GTK_WIDGET(window.window.get());
    GdkWindow* native = gtk_widget_get_window(widget);
    if (!gtk_widget_get_realized(widget) || native == nullptr)
        return make_error("the window is not shown");
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (pointer == nullptr)
        return make_error("there is no pointer on this display");
    const guint button = pressed_button(pointer, native);
    if (button == 0)
        return make_error("no mouse button is pressed");
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window.window.get(), static_cast<gint>(button), x, y,
                               GDK_CURRENT_TIME);
    return nlohmann::json();
}

Result<nlohmann::json> toggle_maximize(WindowCore& window, ArgReader&) {
    if (!window.resizable)
        return nlohmann::json();
    if (window.state & GDK_WINDOW_STATE_MAXIMIZED) {
        gtk_window_unmaximize(window.window.get());
    } else {
        gtk_window_maximize(window.window.get());
    }
    return nlohmann::json();
}

// Show and focus go through the window handle, which applies the shell's rules for them.
Result<nlohmann::json> show(WindowCore& window, ArgReader&) {
    (void)WebviewWindow(window.app->find_window(window.label)).show();
    return nlohmann::json();
}

Result<nlohmann::json> set_focus(WindowCore& window, ArgReader&) {
    (void)WebviewWindow(window.app->find_window(window.label)).set_focus();
    return nlohmann::json();
}

}  // namespace

void add_window_actions(CommandTable& table) {
    table["show"] = window_command(show);
    table["set_focus"] = window_command(set_focus);
    table["center"] = window_command(center);
    table["set_size"] = window_command(set_size);
    table["set_min_size"] = window_command(set_min_size);
    table["set_resizable"] = window_command(set_resizable);
    table["start_dragging"] = window_command(start_dragging);
    table["internal_toggle_maximize"] = window_command(toggle_maximize);
}

}  // namespace veneer
