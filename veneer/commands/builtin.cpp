#include "builtin.hpp"

namespace veneer {

void register_builtin_commands(CommandRegistry& registry) {
    register_builtin_commands(registry, std::make_shared<EventBus>());
}

void register_builtin_commands(CommandRegistry& registry, std::shared_ptr<EventBus> events) {
    registry.add_family("window", window_commands());
    registry.add_family("app", app_commands());
    registry.add_family("event", event_commands(std::move(events)));
    registry.add_family("path", path_commands());
    registry.add_family("webview", webview_commands());
    registry.add_family("resources", resources_commands());
}

}  // namespace veneer
