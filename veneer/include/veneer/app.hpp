// The application: builder with plugins and hooks, the build and run steps, and the running
// application that hooks and commands reach their windows through.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veneer/command.hpp"
#include "veneer/context.hpp"
#include "veneer/events.hpp"
#include "veneer/resources.hpp"
#include "veneer/result.hpp"
#include "veneer/window.hpp"

namespace veneer {

struct AppCore;

using SetupHook = Result<void> (*)(App&);
using PageLoadHook = void (*)(WebviewWindow&, const PageLoadPayload&);
using WindowEventHook = void (*)(WebviewWindow&, const WindowEvent&);
using RunEventCallback = void (*)(App&, const RunEvent&);

// A plugin: a name (also its command family), an optional script added to every page, its
// commands and a navigation hook that may refuse what the window's own policy allowed.
struct Plugin {
    std::string name;
    std::optional<std::string> page_script;
    CommandTable commands;
    bool (*on_navigation)(const Url&) = nullptr;  // none: every navigation is accepted
};

class Application;

class Builder {
  public:
    // The default builder: draws this run's invoke key (fatal when the entropy source fails)
    // and holds the shell's built-in command families.
    static Builder make_default();

    // Adds a command family that pages call as "plugin:<name>|<command>", or replaces the one
    // of the same name in its place. A plugin of the same name takes the family's place.
    Builder& command_family(std::string name, CommandTable table);

    // Appends a plugin, or replaces the one of the same name in its place. The reserved names
    // "core" and "veneer" stop the process with "valid plugin".
    Builder& plugin(Plugin plugin);
    Builder& setup(SetupHook hook);
    Builder& on_page_load(PageLoadHook hook);
    Builder& on_window_event(WindowEventHook hook);
    // The folder of the shell's web-process extension, which gives pages their bridge: absolute,
    // or relative to the folder of the running program. Building fails when it holds none.
    Builder& web_extension_folder(std::string folder);

    // Installs the command families and then the plugins, and keeps the context.
    Result<Application> build(ApplicationContext context) &&;

    using CommandFamily = std::pair<std::string, CommandTable>;
    const std::vector<CommandFamily>& command_families() const { return families_; }
    const std::vector<Plugin>& plugins() const { return plugins_; }
    std::string_view invoke_key() const { return invoke_key_; }
    SetupHook setup_hook() const { return setup_; }
    PageLoadHook page_load_hook() const { return page_load_; }
    const std::vector<WindowEventHook>& window_event_listeners() const { return window_events_; }

  private:
    Builder() = default;
    // A builder with a fresh invoke key and nothing else.
    static Builder with_invoke_key();

    std::string invoke_key_;
    std::vector<CommandFamily> families_;
    std::vector<Plugin> plugins_;
    SetupHook setup_ = [](App&) { return Result<void>{}; };
    PageLoadHook page_load_ = nullptr;
    std::vector<WindowEventHook> window_events_;
    std::string web_extension_folder_;
};

class Application {
  public:
    Application(Application&&) noexcept;
    ~Application();

    // Runs the event loop on the calling (main) thread; the process exits with its status.
    [[noreturn]] void run(RunEventCallback callback) &&;

  private:
    friend class Builder;
    explicit Application(std::unique_ptr<AppCore> core);
    std::unique_ptr<AppCore> core_;
};

// The running application. Lives inside the run step; hooks and commands receive it by
// reference on the main thread.
class App {
  public:
    explicit App(AppCore& core) : core_(core) {}
    App(const App&) = delete;

    std::optional<WebviewWindow> get_webview_window(std::string_view label) const;
    std::vector<WebviewWindow> webview_windows() const;
    std::optional<Monitor> primary_monitor() const;
    std::vector<Monitor> available_monitors() const;
    const ApplicationContext& context() const;
    ResourceTable& resources() const;
    // Ends the event loop; run() then exits the process with `code`.
    void exit(int code);
    // Whether starting the program again reaches this running one (which then gets the reopen
    // event): true when it is registered on the session bus under its bundle identifier. Without
    // a bus a second start runs as a program of its own, and nothing can reach this one.
    bool can_be_reopened() const;

    AppCore& core() const { return core_; }

  private:
    AppCore& core_;
};

}  // namespace veneer
