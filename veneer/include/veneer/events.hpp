// Page-load, window and run-loop events that the shell hands to an application's hooks.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "veneer/url.hpp"

namespace veneer {

enum class PageLoadEvent { started, finished };

struct PageLoadPayload {
    Url url;
    PageLoadEvent event;
};

// Handed with a close request; prevent_close() during the hook keeps the window.
class CloseRequestApi {
  public:
    explicit CloseRequestApi(bool& prevented) : prevented_(prevented) {}
    void prevent_close() const { prevented_ = true; }

  private:
    bool& prevented_;
};

enum class Theme { light, dark };

namespace window_event {
struct CloseRequested {
    CloseRequestApi api;
};
struct Resized {
    std::uint32_t width, height;  // physical pixels
};
struct Moved {
    std::int32_t x, y;
};
struct Destroyed {};
struct Focused {
    bool focused;
};
struct ScaleFactorChanged {
    double scale_factor;
};
struct ThemeChanged {
    Theme theme;
};
}  // namespace window_event

using WindowEvent =
    std::variant<window_event::CloseRequested, window_event::Resized, window_event::Moved,
                 window_event::Destroyed, window_event::Focused, window_event::ScaleFactorChanged,
                 window_event::ThemeChanged>;

namespace run_event {
struct Ready {};
// The system asks the running application to come back (here: the program was started again).
struct Reopen {
    bool has_visible_windows;
};
struct ExitRequested {};
struct Exit {};
}  // namespace run_event

using RunEvent =
    std::variant<run_event::Ready, run_event::Reopen, run_event::ExitRequested, run_event::Exit>;

}  // namespace veneer
