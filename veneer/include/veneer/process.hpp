// Starting a program detached from the launcher: absolute path, arguments as given (never a
// shell), standard streams on /dev/null, a session of its own, never waited for.
#pragma once

#include <span>
#include <string>

#include "veneer/result.hpp"

namespace veneer {

// Returns once the program runs, or with the reason it could not be started: a relative path, an
// argument with a NUL character, fork or setsid failing, or exec failing (no such file, not
// executable, arguments over the system's limit, ...).
Result<void> spawn_detached(const std::string& program, std::span<const std::string> arguments);

}  // namespace veneer
