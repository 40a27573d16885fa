#include "window_geometry.hpp"

#include <algorithm>

namespace veneer {

namespace {

GtkWidget* widget_of(const WindowCore& window) {
    return GTK_WIDGET(window.window.get());
}

// The toolkit's own window once the window has been shown; nothing before.
GdkWindow* native_of(const WindowCore& window) {
    GtkWidget* widget = widget_of(window);
    return gtk_widget_get_realized(widget) ? gtk_widget_get_window(widget) : nullptr;
}

PhysicalPosition physical(int x, int y, int scale) {
    return {x * scale, y * scale};
}

PhysicalSize physical_size(int width, int height, int scale) {
    return {static_cast<std::uint32_t>(std::max(width, 0) * scale),
            static_cast<std::uint32_t>(std::max(height, 0) * scale)};
}

}  // namespace

int scale_factor(const WindowCore& window) {
    return gtk_widget_get_scale_factor(widget_of(window));
}

PhysicalPosition inner_position(const WindowCore& window) {
    const int scale = scale_factor(window);
    GtkWidget* widget = widget_of(window);
    int x = 0;
    int y = 0;
    if (GdkWindow* native = native_of(window)) {
        gdk_window_get_origin(native, &x, &y);
        // The content starts where the window's child does, inside any decorations drawn by the
        // toolkit itself.
        int child_x = 0;
        int child_y = 0;
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
        if (child != nullptr &&
            gtk_widget_translate_coordinates(child, widget, 0, 0, &child_x, &child_y)) {
            x += child_x;
            y += child_y;
        }
        return physical(x, y, scale);
    }
    gtk_window_get_position(window.window.get(), &x, &y);
    return physical(x, y, scale);
}

PhysicalSize inner_size(const WindowCore& window) {
    int width = 0;
    int height = 0;
    gtk_window_get_size(window.window.get(), &width, &height);
    return physical_size(width, height, scale_factor(window));
}

PhysicalPosition outer_position(const WindowCore& window) {
    if (GdkWindow* native = native_of(window)) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(native, &frame);
        return physical(frame.x, frame.y, scale_factor(window));
    }
    int x = 0;
    int y = 0;
    gtk_window_get_position(window.window.get(), &x, &y);
    return physical(x, y, scale_factor(window));
}

PhysicalSize outer_size(const WindowCore& window) {
    if (GdkWindow* native = native_of(window)) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(native, &frame);
        return physical_size(frame.width, frame.height, scale_factor(window));
    }
    return inner_size(window);
}

PhysicalPosition webview_position(const WindowCore& window) {
    GtkWidget* widget = widget_of(window);
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
    int x = 0;
    int y = 0;
    if (child != nullptr && window.webview && native_of(window) != nullptr)
        gtk_widget_translate_coordinates(GTK_WIDGET(window.webview.get()), child, 0, 0, &x, &y);
    return physical(x, y, scale_factor(window));
}

PhysicalSize webview_size(const WindowCore& window) {
    if (!window.webview || native_of(window) == nullptr)
        return inner_size(window);  // not laid out yet: it will fill the content area
    GtkWidget* view = GTK_WIDGET(window.webview.get());
    return physical_size(gtk_widget_get_allocated_width(view),
                         gtk_widget_get_allocated_height(view), scale_factor(window));
}

std::optional<Monitor> current_monitor(const WindowCore& window) {
    GdkDisplay* display = gtk_widget_get_display(widget_of(window));
    GdkMonitor* monitor = nullptr;
    if (GdkWindow* native = native_of(window)) {
        monitor = gdk_display_get_monitor_at_window(display, native);
    } else {
        int x = 0;
        int y = 0;
        gtk_window_get_position(window.window.get(), &x, &y);
        monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
    return gtk::monitor_info(monitor);
}

std::optional<GdkRectangle> screen_bounds(const WindowCore& window) {
    GdkDisplay* display = gtk_widget_get_display(widget_of(window));
    std::optional<GdkRectangle> bounds;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkRectangle geometry{};
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &geometry);
        if (bounds) {
            gdk_rectangle_union(&*bounds, &geometry, &*bounds);
        } else {
            bounds = geometry;
        }
    }
    return bounds;
}

nlohmann::json to_json(PhysicalPosition position) {
    return {{"x", position.x}, {"y", position.y}};
}

nlohmann::json to_json(PhysicalSize size) {
    return {{"width", size.width}, {"height", size.height}};
}

nlohmann::json to_json(const Monitor& monitor) {
    return {{"name", monitor.name},
            {"position", to_json(monitor.position)},
            {"size", to_json(monitor.size)},
            {"workArea",
             {{"position", to_json(monitor.work_area_position)},
              {"size", to_json(monitor.work_area_size)}}},
            {"scaleFactor", monitor.scale_factor}};
}

nlohmann::json to_json(const std::optional<Monitor>& monitor) {
    return monitor ? to_json(*monitor) : nlohmann::json();
}

}  // namespace veneer
