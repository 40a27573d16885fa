#include "builtin.hpp"

namespace veneer {

void register_builtin_commands(CommandRegistry& registry) {
    registry.add_family("window", window_commands());
}

}  // namespace veneer
