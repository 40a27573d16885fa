// The default builder lives beside the families it holds, so that neither the shell's core nor
// its backend needs to know them.
#include "builtin.hpp"

#include "veneer/app.hpp"

namespace veneer {

namespace {

void add_builtin_families(Builder& builder, std::shared_ptr<EventBus> events) {
    builder.command_family("window", window_commands())
        .command_family("app", app_commands())
        .command_family("event", event_commands(std::move(events)))
        .command_family("path", path_commands())
        .command_family("webview", webview_commands())
        .command_family("resources", resources_commands());
}

}  // namespace

Builder Builder::make_default() {
    Builder builder = with_invoke_key();
    add_builtin_families(builder, std::make_shared<EventBus>());
    return builder;
}

}  // namespace veneer
