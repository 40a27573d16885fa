// Monitors in physical pixels: GDK reports logical geometry and an integer scale factor.
#include "core.hpp"

namespace veneer {
namespace gtk {

// Every logical value is multiplied by the integer scale factor: a monitor 1920x1080 at (1920, 0)
// with scale 2 reports a size of 3840x2160 at (3840, 0). A null monitor gives nothing.
std::optional<Monitor> monitor_info(GdkMonitor* monitor) {
    if (monitor == nullptr)
        return std::nullopt;
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry{};
    GdkRectangle workarea{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &workarea);
    const char* model = gdk_monitor_get_model(monitor);
    // Sizes become unsigned, while positions stay signed because monitors left of or above the
    // origin have negative coordinates.
    auto physical = [scale](int logical) { return static_cast<std::uint32_t>(logical * scale); };
    Monitor info;
    // GDK may have no model name, which leaves the name empty.
    info.name = model ? model : "";
    info.position = {geometry.x * scale, geometry.y * scale};
    info.size = {physical(geometry.width), physical(geometry.height)};
    info.work_area_position = {workarea.x * scale, workarea.y * scale};
    info.work_area_size = {physical(workarea.width), physical(workarea.height)};
    info.scale_factor = scale;
    return info;
}

}  // namespace gtk

std::optional<Monitor> App::primary_monitor() const {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr)
        return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // Without a primary monitor the first one is used; with no monitors, monitor_info gets null
    // and returns nothing.
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
        monitor = gdk_display_get_monitor(display, 0);
    }
    return gtk::monitor_info(monitor);
}

std::vector<Monitor> App::available_monitors() const {
    std::vector<Monitor> monitors;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr)
        return monitors;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        // A monitor the display cannot give is left out of the list.
        if (auto info = gtk::monitor_info(gdk_display_get_monitor(display, i))) {
            monitors.push_back(std::move(*info));
        }
    }
    return monitors;
}

}  // namespace veneer
