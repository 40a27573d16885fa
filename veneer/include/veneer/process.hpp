// Starting a program detached from the launcher: absolute path, arguments as given (never a
// shell), standard streams on /dev/null, a session of its own, never waited for.
#pragma once

#include <span>
#include <string>

#include "veneer/result.hpp"

namespace veneer {

// Fails when the program cannot be started (fork fails, or it is not an executable file).
Result<void> spawn_detached(const std::string& program, std::span<const std::string> arguments);

}  // namespace veneer
