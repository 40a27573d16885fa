// The shell's built-in command families ("window", "app", "event", "path", "webview",
// "resources"), which the default builder holds. docs/bridge.md describes every command.
#pragma once

#include <memory>
#include <vector>

#include "event_bus.hpp"
#include "veneer/command.hpp"

namespace veneer {

struct AppCore;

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
