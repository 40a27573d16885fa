// The application on GtkApplication. Its id is the bundle identifier, so starting the program
// again while it runs raises "activate" in the running instance: the first activation is the
// loop being ready, every later one is the reopen event.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <cstdio>

#include "core.hpp"
#include "veneer/fatal.hpp"

namespace veneer {

std::shared_ptr<WindowCore> AppCore::find_window(std::string_view label) const {
    for (const auto& window : windows) {
        if (window->label == label)
            return window;
    }
    return nullptr;
}

namespace {

void set_default_icon(const ApplicationContext& context) {
    if (!context.default_window_icon)
        return;
    const DefaultWindowIcon& icon = *context.default_window_icon;
    // An icon whose buffer is not exactly width × height × 4 bytes, or whose width is zero, is
    // skipped and never handed to GdkPixbuf; a 32×32 icon needs 4096 bytes.
    if (icon.rgba.size() != std::size_t{icon.width} * icon.height * 4 || icon.width == 0)
        return;
    // The pixels are static data of the program; the pixbuf only borrows them.
    auto pixbuf = gtk::GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
        icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr));
    gtk_window_set_default_icon(pixbuf.get());
}

// Ctrl+Q and the app.quit action emit ExitRequested and then end the loop; unlike App::exit, this
// leaves exit_code untouched.
void quit_activated(GSimpleAction*, GVariant*, gpointer data) {
    auto& app = *static_cast<AppCore*>(data);
    app.emit(run_event::ExitRequested{});
    g_application_quit(G_APPLICATION(app.gtk_app.get()));
}

// GApplication runs this once in the primary instance before the first activate, so the quit
// action, its accelerator and the default icon are in place before setup runs.
void on_startup(GApplication* application, gpointer data) {
    auto& app = *static_cast<AppCore*>(data);
    auto quit = gtk::GObjectPtr<GSimpleAction>::adopt(g_simple_action_new("quit", nullptr));
    g_signal_connect(quit.get(), "activate", G_CALLBACK(quit_activated), &app);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(quit.get()));
    const char* quit_accels[] = {"<Control>q", nullptr};
    gtk_application_set_accels_for_action(GTK_APPLICATION(application), "app.quit", quit_accels);
    set_default_icon(app.context);
}

bool any_window_visible(const AppCore& app) {
    for (const auto& window : app.windows) {
        if (gtk_widget_get_visible(GTK_WIDGET(window->window.get())))
            return true;
    }
    return false;
}

void on_activate(GApplication*, gpointer data) {
    auto& app = *static_cast<AppCore*>(data);
    // Later activations only emit Reopen; the activated flag makes setup and Ready happen once.
    if (app.activated) {
        app.emit(run_event::Reopen{any_window_visible(app)});
        return;
    }
    app.activated = true;
    // Keep running while every window is hidden; only quitting ends the loop.
    g_application_hold(G_APPLICATION(app.gtk_app.get()));
    // The asset table is set up before the setup callback. A failing setup ends the process
    // through fatal, so Ready is never emitted after a failure.
    app.context.asset_table->on_app_setup(app.app);
    if (auto result = app.setup(app.app); !result) {
        fatal("Failed to setup app: " + result.error().message);
    }
    app.emit(run_event::Ready{});
}

// The extension's folder as an absolute path, once it holds the extension.
Result<std::string> find_web_extension(const std::string& folder) {
    // A relative folder is resolved against the running program's folder, read from
    // /proc/self/exe, not against the working directory. With the program at /opt/app/bin/run,
    // "ext" becomes /opt/app/bin/ext.
    std::string absolute = folder;
    if (!g_path_is_absolute(folder.c_str())) {
        gtk::GString program(g_file_read_link("/proc/self/exe", nullptr));
        if (!program)
            return make_error("cannot tell where the running program is");
        gtk::GString program_folder(g_path_get_dirname(program.get()));
        // Without the ".." of a relative folder, as the program names it in its messages.
        gtk::GString joined(g_canonicalize_filename(folder.c_str(), program_folder.get()));
        absolute = joined.get();
    }
    gtk::GString file(g_build_filename(absolute.c_str(), VENEER_WEB_EXTENSION_FILE, nullptr));
    // The folder counts only when VENEER_WEB_EXTENSION_FILE inside it is a regular file, so a
    // wrong folder fails build before any window exists.
    if (!g_file_test(file.get(), G_FILE_TEST_IS_REGULAR))
        return make_error(std::string("the shell's web-process extension is missing: ") +
                          file.get());
    return absolute;
}

}  // namespace

// A missing asset table or extension fails before anything is moved; an invalid bundle identifier
// fails before any GtkApplication exists. The AppCore's raw pointer is the user data of both
// signals, and the returned Application owns it.
Result<Application> Builder::build(ApplicationContext context) && {
    if (!context.asset_table) {
        return make_error("the application context has no asset table");
    }
    auto extension = find_web_extension(web_extension_folder_);
    if (!extension) {
        return make_error(extension.error().message);
    }
    auto core = std::make_unique<AppCore>();
    core->web_extension_folder = std::move(extension.value());
    core->context = std::move(context);
    core->invoke_key = std::move(invoke_key_);
    core->plugins = std::move(plugins_);
    core->setup = setup_;
    core->page_load = page_load_;
    core->window_listeners = std::move(window_events_);

    for (auto& [name, table] : families_) {
        core->commands.add_family(std::move(name), std::move(table));
    }
    for (const Plugin& plugin : core->plugins) {
        core->commands.add_family(plugin.name, plugin.commands);
    }

    const std::string& id = core->context.config.bundle_identifier;
    if (!g_application_id_is_valid(id.c_str())) {
        return make_error("invalid bundle identifier \"" + id + "\"");
    }
    core->gtk_app = gtk::GObjectPtr<GtkApplication>::adopt(
        gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
    g_signal_connect(core->gtk_app.get(), "startup", G_CALLBACK(on_startup), core.get());
    g_signal_connect(core->gtk_app.get(), "activate", G_CALLBACK(on_activate), core.get());
    return Application(std::move(core));
}

Application::Application(std::unique_ptr<AppCore> core) : core_(std::move(core)) {}
Application::Application(Application&&) noexcept = default;
Application::~Application() = default;

void Application::run(RunEventCallback callback) && {
    AppCore& app = *core_;
    // The callback is stored before the loop, whose handlers run inside g_application_run.
    // Afterwards a nonzero code from App::exit wins over the loop's status, and _exit skips
    // destructors and atexit handlers, hence the fflush of every stream.
    app.run_callback = callback;
    app.main_thread = MainThread::start(g_main_context_default());
    const int status = g_application_run(G_APPLICATION(app.gtk_app.get()), 0, nullptr);
    app.main_thread->stop();
    app.emit(run_event::Exit{});
    std::fflush(nullptr);
    // Reveal threads may still sleep; leave without running destructors under their feet.
    _exit(app.exit_code != 0 ? app.exit_code : status);
}

// A second start can reach this instance only when it is registered and has a D-Bus connection.
bool App::can_be_reopened() const {
    GApplication* application = G_APPLICATION(core_.gtk_app.get());
    return g_application_get_is_registered(application) &&
           g_application_get_dbus_connection(application) != nullptr;
}

std::optional<WebviewWindow> App::get_webview_window(std::string_view label) const {
    if (auto window = core_.find_window(label))
        return WebviewWindow(window);
    return std::nullopt;
}

std::vector<WebviewWindow> App::webview_windows() const {
    std::vector<WebviewWindow> handles;
    for (const auto& window : core_.windows)
        handles.emplace_back(window);
    return handles;
}

const ApplicationContext& App::context() const {
    return core_.context;
}

ResourceTable& App::resources() const {
    return core_.resources;
}

// This records the code that run's _exit uses, emits ExitRequested and ends the loop; a code of 0
// leaves the loop's own status in effect.
void App::exit(int code) {
    core_.exit_code = code;
    core_.emit(run_event::ExitRequested{});
    g_application_quit(G_APPLICATION(core_.gtk_app.get()));
}

}  // namespace veneer
