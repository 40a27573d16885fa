// Shared pieces of the fuzz targets: a property check that libFuzzer records as a crash, and a
// reader that cuts the input into parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzz {

[[noreturn]] inline void broken(const char* property, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, property);
    std::abort();
}

// Splits the input at separator bytes, front to back.
class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size)
        : rest_(reinterpret_cast<const char*>(data), size) {}

    // The text up to the next `separator` (all of the rest when there is none).
    std::string_view part(char separator = '\n') {
        const std::size_t end = rest_.find(separator);
        const std::string_view part = rest_.substr(0, end);
        rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
        return part;
    }
    // One byte, 0 when the input is used up.
    std::uint8_t byte() {
        if (rest_.empty())
            return 0;
        const auto value = static_cast<std::uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return value;
    }
    std::string_view rest() const { return rest_; }

  private:
    std::string_view rest_;
};

}  // namespace fuzz

// A property of the code under test; when it fails, libFuzzer keeps the input as a crash.
#define FUZZ_CHECK(condition)                               \
    do {                                                    \
        if (!(condition))                                   \
            ::fuzz::broken(#condition, __FILE__, __LINE__); \
    } while (false)
