// The "app" command family: the application's identity as the context holds it, the shell's
// version, how this copy was installed, and application-level listeners.
#include <memory>
#include <set>
#include <tuple>

#include "args.hpp"
#include "builtin.hpp"
#include "bundle_type.hpp"
#include "page_watch.hpp"
#include "veneer/thread.hpp"
#include "veneer/version.hpp"

namespace veneer {

namespace {

// Application-level listeners that pages register. This platform raises none of their events,
// so they are only kept until removed or until their page goes. Main thread only.
struct AppListeners {
    std::set<std::tuple<std::string, std::string, std::uint64_t>> kept;  // web view, event, id
};

struct ListenerArgs {
    std::string event;
    std::uint64_t handler = 0;
};

std::optional<ListenerArgs> read_listener(const Invocation& call) {
    ArgReader args(call.args());
    ListenerArgs listener{args.required<std::string>("event"),
                          args.required<std::uint64_t>("handler")};
    if (!args.ok()) {
        call.reject(args.error());
        return std::nullopt;
    }
    return listener;
}

CommandHandler register_listener(std::shared_ptr<AppListeners> listeners) {
    return [listeners](Invocation call) {
        const auto listener = read_listener(call);
        if (!listener)
            return;
        const std::string& label = call.caller().webview_label;
        listeners->kept.emplace(label, listener->event, listener->handler);
        if (auto window = call.app().core().find_window(label)) {
            std::weak_ptr<AppListeners> weak = listeners;
            watch_page_replaced(*window, "app-listeners", [weak, label] {
                if (auto alive = weak.lock())
                    std::erase_if(alive->kept,
                                  [&](const auto& kept) { return std::get<0>(kept) == label; });
            });
        }
        call.resolve(nullptr);
    };
}

CommandHandler remove_listener(std::shared_ptr<AppListeners> listeners) {
    return [listeners](Invocation call) {
        const auto listener = read_listener(call);
        if (!listener)
            return;
        listeners->kept.erase({call.caller().webview_label, listener->event, listener->handler});
        call.resolve(nullptr);
    };
}

// Reading the package database takes a while, so it happens on a thread of its own.
void bundle_type(Invocation call) {
    auto thread = spawn_thread({.name = "veneer-bundle"}, [call, exe = running_executable()] {
        const auto type = detect_bundle_type(exe);
        call.resolve(type ? nlohmann::json(*type) : nlohmann::json());
    });
    if (!thread) {
        call.reject("unable to start a thread: " + thread.error().message);
        return;
    }
    thread->detach();
}

}  // namespace

CommandTable app_commands() {
    CommandTable table;
    table["name"] = [](Invocation call) { call.resolve(call.app().context().package.name); };
    table["version"] = [](Invocation call) {
        call.resolve(call.app().context().package.version.to_string());
    };
    table["identifier"] = [](Invocation call) {
        call.resolve(call.app().context().config.bundle_identifier);
    };
    table["veneer_version"] = [](Invocation call) { call.resolve(veneer_version); };
    table["bundle_type"] = bundle_type;
    // The shell never opens a second window.
    table["supports_multiple_windows"] = [](Invocation call) { call.resolve(false); };
    auto listeners = std::make_shared<AppListeners>();
    table["register_listener"] = register_listener(listeners);
    table["remove_listener"] = remove_listener(listeners);
    return table;
}

}  // namespace veneer
