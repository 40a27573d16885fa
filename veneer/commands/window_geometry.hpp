// Where a window and its web view are, in physical pixels (GDK's logical pixels times the
// window's scale factor), and the JSON forms pages receive: {"x", "y"}, {"width", "height"} and
// monitors as {"name", "position", "size", "workArea": {"position", "size"}, "scaleFactor"}.
//
// Inner means the content area the page is drawn in; outer adds the frame (the window manager's
// or the toolkit's own decorations). A window that was never shown reports the geometry it will
// ask for. Main thread only.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "../src/gtk/core.hpp"

namespace veneer {

int scale_factor(const WindowCore& window);
PhysicalPosition inner_position(const WindowCore& window);
PhysicalSize inner_size(const WindowCore& window);
PhysicalPosition outer_position(const WindowCore& window);
PhysicalSize outer_size(const WindowCore& window);

// The web view's place inside the window's content area, and its size.
PhysicalPosition webview_position(const WindowCore& window);
PhysicalSize webview_size(const WindowCore& window);

// The monitor that holds most of the window; nothing when the display has no monitor.
std::optional<Monitor> current_monitor(const WindowCore& window);

// The box around every monitor of the window's display, in logical pixels: the most of a window
// that can ever be seen. Nothing when the display has no monitor.
std::optional<GdkRectangle> screen_bounds(const WindowCore& window);

nlohmann::json to_json(PhysicalPosition position);
nlohmann::json to_json(PhysicalSize size);
nlohmann::json to_json(const Monitor& monitor);
nlohmann::json to_json(const std::optional<Monitor>& monitor);  // null when absent

}  // namespace veneer
