// Glob patterns matched against a whole text, case-sensitively: "*" matches any run of
// characters (including "/"), "?" one character, "[...]" one character of a set ("[!...]" one
// character outside it, "a-z" a range), every other character itself. Characters are UTF-8
// code points. A pattern is compiled once; matching allocates nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "veneer/result.hpp"

namespace veneer {

class Glob {
  public:
    // Fails on an unclosed bracket expression or a range whose ends are out of order.
    static Result<Glob> compile(std::string_view pattern);

    bool matches(std::string_view text) const;
    std::string_view text() const { return text_; }

    friend bool operator==(const Glob& a, const Glob& b) { return a.text_ == b.text_; }

  private:
    enum class Kind : std::uint8_t { literal, any_char, any_run, set, negated_set };
    // literal: bytes [first, first + count) of text_; sets: ranges_[first, first + count).
    struct Token {
        Kind kind;
        std::uint32_t first = 0;
        std::uint32_t count = 0;
    };
    struct Range {
        char32_t low;
        char32_t high;
    };

    bool step(const Token& token, std::string_view text, std::size_t& at) const;

    std::string text_;
    std::vector<Token> tokens_;
    std::vector<Range> ranges_;
};

}  // namespace veneer
