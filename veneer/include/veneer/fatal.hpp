// Fatal stops: one report on standard error, then abort().
//
//   thread '<name>' failed at <file>:<line>:<column>:
//   <message>[: <cause>]
//
// The position is that of the failing check, taken from SourceLocation::current() at the call.
#pragma once

#include <cstdint>
#include <string_view>
#if __has_include(<source_location>)
#include <source_location>
#endif

namespace veneer {

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
// Clang before 15 lacks __builtin_source_location, so libstdc++'s <source_location> defines
// nothing there; the older builtins give the same position of the call.
class SourceLocation {
  public:
    static constexpr SourceLocation current(
        const char* file = __builtin_FILE(), const char* function = __builtin_FUNCTION(),
        std::uint_least32_t line = __builtin_LINE(),
        std::uint_least32_t column = __builtin_COLUMN()) noexcept {
        SourceLocation where;
        where.file_ = file;
        where.function_ = function;
        where.line_ = line;
        where.column_ = column;
        return where;
    }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr const char* function_name() const noexcept { return function_; }
    constexpr std::uint_least32_t line() const noexcept { return line_; }
    constexpr std::uint_least32_t column() const noexcept { return column_; }

  private:
    const char* file_ = "";
    const char* function_ = "";
    std::uint_least32_t line_ = 0;
    std::uint_least32_t column_ = 0;
};
#endif

[[noreturn]] void fatal(std::string_view message, SourceLocation where = SourceLocation::current());
[[noreturn]] void fatal(std::string_view message, std::string_view cause,
                        SourceLocation where = SourceLocation::current());

// The current thread's name as fatal reports give it: "main" on the process's first thread.
std::string_view current_thread_name(char (&buffer)[32]);

}  // namespace veneer
