// Native windows holding one web view. The overlay title bar is a GtkHeaderBar with the window
// buttons only, laid over the web view at the top right, so the page fills the whole window.
#include <gdk/gdkx.h>

#include "core.hpp"

namespace veneer {

WindowCore::~WindowCore() {
    // GTK objects may only be released on the main thread; a clone dropped elsewhere hands them
    // over (the loop has ended when it cannot, and then the process is about to exit).
    if (main_thread && !main_thread->is_current()) {
        // The pair is shared so that the empty task's copy keeps both objects alive until the main
        // loop frees that task. When post fails, the last copy is released here instead.
        auto held =
            std::make_shared<std::pair<gtk::GObjectPtr<GtkWindow>, gtk::GObjectPtr<WebKitWebView>>>(
                std::move(window), std::move(webview));
        main_thread->post([held] {});
    }
}

namespace gtk {

// Calls each listener in the app's window_listeners in order, every one with a handle looked up by
// this window's label.
void emit_window_event(WindowCore& window, const WindowEvent& event) {
    WebviewWindow handle(window.app->find_window(window.label));
    for (WindowEventHook listener : window.app->window_listeners) {
        listener(handle, event);
    }
}

}  // namespace gtk

namespace {

// Lets the close listeners set prevented through CloseRequestApi; if one did, TRUE stops GTK from
// closing. Otherwise Destroyed is sent while the window can still be found by label, and then the
// core leaves app.windows. That erase may drop the last owner of window, so nothing may use it
// afterwards; FALSE then lets GTK destroy the widget.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto& window = *static_cast<WindowCore*>(data);
    bool prevented = false;
    gtk::emit_window_event(window, window_event::CloseRequested{CloseRequestApi(prevented)});
    if (prevented)
        return TRUE;
    gtk::emit_window_event(window, window_event::Destroyed{});
    std::erase_if(window.app->windows, [&](const auto& w) { return w.get() == &window; });
    return FALSE;
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
    auto& window = *static_cast<WindowCore*>(data);
    // Positions and sizes are scaled from logical units by the widget's scale factor: at scale 2,
    // an 800 by 600 configure reports Resized 1600 by 1200. Both events are sent on every
    // configure.
    const int scale = gtk_widget_get_scale_factor(widget);
    gtk::emit_window_event(window, window_event::Moved{event->x * scale, event->y * scale});
    gtk::emit_window_event(
        window, window_event::Resized{static_cast<std::uint32_t>(event->width * scale),
                                      static_cast<std::uint32_t>(event->height * scale)});
    return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    // Keeps the latest GDK state bits, which set_focus reads to leave a minimized window alone.
    static_cast<WindowCore*>(data)->state = event->new_window_state;
    return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    gtk::emit_window_event(*static_cast<WindowCore*>(data), window_event::Focused{true});
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    gtk::emit_window_event(*static_cast<WindowCore*>(data), window_event::Focused{false});
    return FALSE;
}

// The decoration layout puts nothing left of the colon and the three buttons right of it. The end
// and start alignment keep the bar in the top right corner over the page. A hidden title simply
// leaves the bar's title unset.
GtkWidget* make_overlay_title_bar(bool hidden_title, const std::string& title) {
    GtkWidget* bar = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(bar), ":minimize,maximize,close");
    if (!hidden_title)
        gtk_header_bar_set_title(GTK_HEADER_BAR(bar), title.c_str());
    gtk_widget_set_halign(bar, GTK_ALIGN_END);
    gtk_widget_set_valign(bar, GTK_ALIGN_START);
    GtkStyleContext* style = gtk_widget_get_style_context(bar);
    gtk_style_context_add_class(style, "veneer-overlay-titlebar");
    // The bar is transparent, borderless and shadowless, so only the buttons show over the page.
    // The provider is added to this bar's style context alone.
    static constexpr char css[] =
        ".veneer-overlay-titlebar { background: transparent; border: none; box-shadow: none; "
        "min-height: 0; padding: 4px 6px; }";
    auto provider = gtk::GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(provider.get(), css, -1, nullptr);
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(provider.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    return bar;
}

// Places the window in the middle of the primary display's work area (logical coordinates).
void center_on_work_area(GtkWindow* window, int width, int height) {
    // Uses the primary monitor, or the first one when none is primary, and leaves the position
    // alone when there is no display or monitor. With a work area at (0, 32) of 1920 by 1048 and
    // an 800 by 600 window, the window moves to (560, 256).
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr)
        return;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
        monitor = gdk_display_get_monitor(display, 0);
    }
    if (monitor == nullptr)
        return;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    gtk_window_move(window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

}  // namespace

// Only the label and address are set here; every other setting keeps its WindowSettings default
// until a setter changes it.
WebviewWindowBuilder::WebviewWindowBuilder(App& app, std::string label, WebviewUrl url)
    : app_(app) {
    settings_.label = std::move(label);
    settings_.url = std::move(url);
}

// Every setter only records its value in settings_ and returns the builder for chaining; nothing
// reaches GTK before build().
WebviewWindowBuilder& WebviewWindowBuilder::title(std::string title) {
    settings_.title = std::move(title);
    return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::inner_size(double width, double height) {
    settings_.width = width;
    settings_.height = height;
    return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::min_inner_size(double width, double height) {
    settings_.min_inner_size = {width, height};
    return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::resizable(bool resizable) {
    settings_.resizable = resizable;
    return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::fullscreen(bool fullscreen) {
    settings_.fullscreen = fullscreen;
    return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::visible(bool visible) {
    settings_.visible = visible;
    return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::center() {
    settings_.centered = true;
    return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::title_bar_style(TitleBarStyle style) {
    settings_.title_bar_style = style;
    return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::hidden_title(bool hidden) {
    settings_.hidden_title = hidden;
    return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::disable_drag_drop_handler() {
    settings_.drag_drop_handler = false;
    return *this;
}
// The hook is asked about each navigation of the built window before any plugin is.
WebviewWindowBuilder& WebviewWindowBuilder::on_navigation(NavigationHook hook) {
    settings_.on_navigation = hook;
    return *this;
}

// Rejects a label already in use, then builds the GTK window, its overlay and web view, the title
// bar and the signal handlers. It registers the core in app.windows before presenting the window.
Result<WebviewWindow> WebviewWindowBuilder::build() {
    AppCore& app = app_.core();
    const WindowSettings& s = settings_;
    if (app.find_window(s.label)) {
        return make_error("a window labelled \"" + s.label + "\" already exists");
    }
    auto core = std::make_shared<WindowCore>();
    core->label = s.label;
    core->app = &app;
    core->main_thread = app.main_thread;
    core->navigation = s.on_navigation;
    core->resizable = s.resizable;

    GtkWidget* widget = gtk_application_window_new(app.gtk_app.get());
    core->window = gtk::GObjectPtr<GtkWindow>::retain(GTK_WINDOW(widget));
    GtkWindow* window = core->window.get();
    gtk_window_set_title(window, s.title.c_str());
    gtk_window_set_resizable(window, s.resizable);
    // Sizes round to the nearest pixel: 799.6 becomes 800 and 1023.4 becomes 1023.
    const int width = static_cast<int>(s.width + 0.5);
    const int height = static_cast<int>(s.height + 0.5);
    gtk_window_set_default_size(window, width, height);

    GtkWidget* overlay = gtk_overlay_new();
    if (s.min_inner_size) {
        gtk_widget_set_size_request(overlay, static_cast<int>(s.min_inner_size->first + 0.5),
                                    static_cast<int>(s.min_inner_size->second + 0.5));
    }
    gtk_container_add(GTK_CONTAINER(window), overlay);

    // When the web view cannot be attached, the half-built window is destroyed, and the core,
    // never added to app.windows, is dropped with it.
    if (auto attached = gtk::attach_webview(*core, s.url); !attached) {
        gtk_widget_destroy(widget);
        return attached.error();
    }
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(core->webview.get()));

    if (s.title_bar_style != TitleBarStyle::visible) {
        // An empty, never shown title bar turns the system's decorations off; the buttons come
        // from the header bar over the page.
        gtk_window_set_titlebar(window, gtk_fixed_new());
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay),
                                make_overlay_title_bar(s.hidden_title, s.title));
    }

    // The handlers get the raw core pointer. The core stays alive through its place in app.windows
    // until on_delete removes it.
    core->signals.connect(widget, "delete-event", on_delete, core.get());
    core->signals.connect(widget, "configure-event", on_configure, core.get());
    core->signals.connect(widget, "window-state-event", on_window_state, core.get());
    core->signals.connect(widget, "focus-in-event", on_focus_in, core.get());
    core->signals.connect(widget, "focus-out-event", on_focus_out, core.get());

    gtk_widget_show_all(overlay);
    if (s.centered)
        center_on_work_area(window, width, height);
    if (s.fullscreen)
        gtk_window_fullscreen(window);
    // The core is registered before the window is presented, so handlers fired by presenting can
    // find the window by label.
    app.windows.push_back(core);
    if (s.visible)
        gtk_window_present(window);
    return WebviewWindow(core);
}

const std::string& WebviewWindow::label() const {
    return core_->label;
}
App& WebviewWindow::app() const {
    return core_->app->app;
}

namespace {

// Runs a window request on the main thread: at once there, posted from elsewhere.
Result<void> request(const std::shared_ptr<WindowCore>& core, void (*action)(WindowCore&)) {
    if (!core->main_thread)
        return make_error("the application is not running");
    if (core->main_thread->is_current()) {
        action(*core);
        return {};
    }
    // From another thread, the posted task holds a copy of core, so the WindowCore outlives the
    // request even if the window closes meanwhile. A captureless action lambda converts to the
    // function pointer.
    if (!core->main_thread->post([core, action] { action(*core); })) {
        return make_error("the event loop is not running");
    }
    return {};
}

}  // namespace

Result<void> WebviewWindow::show() const {
    return request(core_, [](WindowCore& w) { gtk_window_present(w.window.get()); });
}

Result<void> WebviewWindow::hide() const {
    return request(core_, [](WindowCore& w) { gtk_widget_hide(GTK_WIDGET(w.window.get())); });
}

Result<void> WebviewWindow::set_focus() const {
    // A hidden or minimized window is left as it is. On X11 the present carries the server's
    // current time instead of GDK_CURRENT_TIME; other backends keep GDK_CURRENT_TIME.
    return request(core_, [](WindowCore& w) {
        GtkWidget* widget = GTK_WIDGET(w.window.get());
        if (!gtk_widget_get_visible(widget) || (w.state & GDK_WINDOW_STATE_ICONIFIED))
            return;
        guint32 timestamp = GDK_CURRENT_TIME;
        GdkWindow* native = gtk_widget_get_window(widget);
        if (native && GDK_IS_X11_WINDOW(native))
            timestamp = gdk_x11_get_server_time(native);
        gtk_window_present_with_time(w.window.get(), timestamp);
    });
}

Result<bool> WebviewWindow::is_visible() const {
    if (!core_->main_thread)
        return make_error("the application is not running");
    auto core = core_;
    // Blocks the caller until the main thread answers. core is copied into the question so the
    // window outlives it.
    return core_->main_thread->ask<bool>(
        [core] { return gtk_widget_get_visible(GTK_WIDGET(core->window.get())) == TRUE; });
}

}  // namespace veneer
