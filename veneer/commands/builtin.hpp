// The shell's built-in command families ("window", "app", "event", "path", "webview",
// "resources"), registered by the build step. docs/bridge.md describes every command.
#pragma once

#include <memory>
#include <vector>

#include "../src/dispatch.hpp"
#include "event_bus.hpp"

namespace veneer {

struct AppCore;

// Registers every family; the event family gets a bus of its own.
void register_builtin_commands(CommandRegistry& registry);
// The same, with the application's event bus, so that native code shares it with the pages.
void register_builtin_commands(CommandRegistry& registry, std::shared_ptr<EventBus> events);

CommandTable window_commands();
CommandTable app_commands();
CommandTable event_commands(std::shared_ptr<EventBus> bus);
CommandTable path_commands();
CommandTable webview_commands();
CommandTable resources_commands();

// Hands what an emit on `bus` produced to the pages; from any thread (the deliveries travel to
// the main thread).
void deliver_events(AppCore& app, const std::shared_ptr<EventBus>& bus,
                    std::vector<PageDelivery> deliveries);

}  // namespace veneer
