// The shell's built-in command families ("window", "app", ...), registered by the build step.
#pragma once

#include "../src/dispatch.hpp"

namespace veneer {

void register_builtin_commands(CommandRegistry& registry);

CommandTable window_commands();

}  // namespace veneer
