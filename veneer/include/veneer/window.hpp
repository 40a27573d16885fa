// Windows with their web view: the builder, and handles shared by reference-counted clones.
//
// Handle operations may be called from any thread. On the main thread they take effect at once;
// from another thread is_visible() waits for the main thread's answer (and fails once the loop
// has ended), while show() and the other requests are posted without waiting.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "veneer/result.hpp"
#include "veneer/url.hpp"

namespace veneer {

class App;
struct WindowCore;

struct PhysicalSize {
    std::uint32_t width = 0, height = 0;
};
struct PhysicalPosition {
    std::int32_t x = 0, y = 0;
};

struct Monitor {
    std::string name;
    PhysicalPosition position;
    PhysicalSize size;
    PhysicalPosition work_area_position;
    PhysicalSize work_area_size;
    double scale_factor = 1.0;
};

// What a web view opens: a page of the embedded assets, or an outside address.
struct WebviewUrl {
    enum class Kind { app, external };
    Kind kind;
    std::string value;

    static WebviewUrl app_page(std::string path) { return {Kind::app, std::move(path)}; }
    static WebviewUrl external(std::string url) { return {Kind::external, std::move(url)}; }
};

enum class TitleBarStyle { visible, transparent, overlay };

using NavigationHook = bool (*)(const Url&);

class WebviewWindow {
  public:
    explicit WebviewWindow(std::shared_ptr<WindowCore> core) : core_(std::move(core)) {}

    const std::string& label() const;
    App& app() const;  // main thread only

    Result<void> show() const;
    Result<void> hide() const;
    Result<void> set_focus() const;
    Result<bool> is_visible() const;

    WindowCore& core() const { return *core_; }

  private:
    std::shared_ptr<WindowCore> core_;
};

struct WindowSettings {
    std::string label;
    WebviewUrl url = WebviewUrl::app_page("index.html");
    std::string title;
    double width = 800, height = 600;  // inner size, logical points
    std::optional<std::pair<double, double>> min_inner_size;
    bool resizable = true;
    bool fullscreen = false;
    bool visible = true;
    bool centered = false;
    TitleBarStyle title_bar_style = TitleBarStyle::visible;
    bool hidden_title = false;
    bool drag_drop_handler = true;
    NavigationHook on_navigation = nullptr;
};

class WebviewWindowBuilder {
  public:
    WebviewWindowBuilder(App& app, std::string label, WebviewUrl url);

    WebviewWindowBuilder& title(std::string title);
    WebviewWindowBuilder& inner_size(double width, double height);
    WebviewWindowBuilder& min_inner_size(double width, double height);
    WebviewWindowBuilder& resizable(bool resizable);
    WebviewWindowBuilder& fullscreen(bool fullscreen);
    WebviewWindowBuilder& visible(bool visible);
    WebviewWindowBuilder& center();
    WebviewWindowBuilder& title_bar_style(TitleBarStyle style);
    WebviewWindowBuilder& hidden_title(bool hidden);
    WebviewWindowBuilder& disable_drag_drop_handler();
    WebviewWindowBuilder& on_navigation(NavigationHook hook);

    const WindowSettings& settings() const { return settings_; }
    Result<WebviewWindow> build();

  private:
    App& app_;
    WindowSettings settings_;
};

}  // namespace veneer
