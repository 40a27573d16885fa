// Fatal stops: one report on standard error, then abort().
//
//   thread '<name>' failed at <file>:<line>:<column>:
//   <message>[: <cause>]
//
// The position is that of the failing check, taken from std::source_location.
#pragma once

#include <source_location>
#include <string_view>

namespace veneer {

[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());
[[noreturn]] void fatal(std::string_view message, std::string_view cause,
                        std::source_location where = std::source_location::current());

// The current thread's name as fatal reports give it: "main" on the process's first thread.
std::string_view current_thread_name(char (&buffer)[32]);

}  // namespace veneer
