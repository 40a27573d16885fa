// Which program the opener starts for an address: the system opener, or the program a page
// names with "with", which must be an absolute path to an executable regular file. The program
// only ever receives the address as its one argument, never through a shell.
#pragma once

#include <optional>
#include <string>

#include "veneer/result.hpp"

namespace veneer::plugins {

Result<std::string> opener_program(const std::optional<std::string>& with);

}  // namespace veneer::plugins
