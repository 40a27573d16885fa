/*
 * Compiles shell-style glob patterns (*, ?, and [...] or [!...] sets with ranges) into tokens and
 * matches text against them. Matching decodes UTF-8, so ? and sets consume a whole code point.
 * Literals are kept as offsets into the stored pattern text, and set members go into a shared
 * ranges_ vector. matches walks the tokens and backtracks only to the latest star, calling step
 * for every other token.
 */
#include "veneer/glob.hpp"

#include <algorithm>

namespace veneer {
namespace {

// Bytes that are not part of a well-formed sequence stand for themselves, shifted out of the
// code point range so that they never equal a real character.
constexpr char32_t stray_byte_base = 0x110000;

// Decodes the character at `at` and moves `at` past it.
char32_t next_char(std::string_view text, std::size_t& at) {
    // ASCII returns at once. Otherwise the lead byte picks the length, and continuation bytes,
    // 0xC0, 0xC1 and leads above 0xF4 get none. For 0xC3 0xA9 the length is 2 and the value is
    // (0x03 << 6) | 0x29 = 0xE9.
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    char32_t value = 0;
    if (lead < 0x80) {
        ++at;
        return lead;
    } else if ((lead & 0xE0) == 0xC0 && lead >= 0xC2) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    }
    // A truncated sequence consumes only its lead byte, so the bytes after it are decoded on their
    // own on later calls.
    if (length == 0 || at + length > text.size()) {
        ++at;
        return stray_byte_base + lead;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            ++at;
            return stray_byte_base + lead;
        }
        value = (value << 6) | (next & 0x3F);
    }
    constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Overlong forms are rejected here, one byte at a time, as are values past 0x10FFFF and UTF-16
    // surrogates; for example, E0 80 80 decodes to 0 but needs at least 0x800.
    if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++at;
        return stray_byte_base + lead;
    }
    at += length;
    return value;
}

}  // namespace

Result<Glob> Glob::compile(std::string_view pattern) {
    Glob glob;
    glob.text_ = pattern;
    std::size_t at = 0;
    while (at < pattern.size()) {
        const char c = pattern[at];
        if (c == '*') {
            // Adjacent stars match what one star matches.
            if (glob.tokens_.empty() || glob.tokens_.back().kind != Kind::any_run) {
                glob.tokens_.push_back({Kind::any_run});
            }
            ++at;
        } else if (c == '?') {
            glob.tokens_.push_back({Kind::any_char});
            ++at;
        } else if (c == '[') {
            // A set's members go at the end of ranges_, and the token keeps their first index and
            // their count; a single character is stored as a range from itself to itself.
            std::size_t cursor = at + 1;
            Kind kind = Kind::set;
            if (cursor < pattern.size() && pattern[cursor] == '!') {
                kind = Kind::negated_set;
                ++cursor;
            }
            const auto first_range = static_cast<std::uint32_t>(glob.ranges_.size());
            bool closed = false;
            bool first_member = true;
            while (cursor < pattern.size()) {
                // A "]" right after the opening (and its "!") is a member, not the end.
                if (pattern[cursor] == ']' && !first_member) {
                    closed = true;
                    ++cursor;
                    break;
                }
                first_member = false;
                const char32_t low = next_char(pattern, cursor);
                char32_t high = low;
                // A "-" followed by "]" is a member, not a range: "[a-]" has the members a and -.
                if (cursor + 1 < pattern.size() && pattern[cursor] == '-' &&
                    pattern[cursor + 1] != ']') {
                    ++cursor;
                    high = next_char(pattern, cursor);
                    if (high < low) {
                        return make_error("invalid range in bracket expression of glob pattern \"" +
                                          std::string(pattern) + "\"");
                    }
                }
                glob.ranges_.push_back({low, high});
            }
            if (!closed) {
                return make_error("unclosed bracket expression in glob pattern \"" +
                                  std::string(pattern) + "\"");
            }
            glob.tokens_.push_back(
                {kind, first_range, static_cast<std::uint32_t>(glob.ranges_.size()) - first_range});
            at = cursor;
        } else {
            // Consecutive ordinary bytes share one literal token: first is the pattern offset, and
            // count is the length in bytes.
            if (glob.tokens_.empty() || glob.tokens_.back().kind != Kind::literal) {
                glob.tokens_.push_back({Kind::literal, static_cast<std::uint32_t>(at), 0});
            }
            ++glob.tokens_.back().count;
            ++at;
        }
    }
    return glob;
}

bool Glob::step(const Token& token, std::string_view text, std::size_t& at) const {
    switch (token.kind) {
        case Kind::literal: {
            const std::string_view literal(text_.data() + token.first, token.count);
            if (text.substr(at, literal.size()) != literal) {
                return false;
            }
            at += literal.size();
            return true;
        }
        case Kind::any_char:
            // matches only calls step while text is left, so ? always consumes one character,
            // whether it is stray or not.
            next_char(text, at);
            return true;
        case Kind::set:
        case Kind::negated_set: {
            const char32_t c = next_char(text, at);
            const auto begin = ranges_.begin() + token.first;
            const bool member = std::any_of(begin, begin + token.count, [c](const Range& range) {
                return range.low <= c && c <= range.high;
            });
            return member == (token.kind == Kind::set);
        }
        case Kind::any_run:
            break;
    }
    return false;
}

// When a token fails, the latest star absorbs one more character and matching restarts at the
// token after it. For "*b" against "ab": star_at is 0, and b fails at a. star_at then moves to 1,
// b matches, and the match succeeds.
bool Glob::matches(std::string_view text) const {
    // Greedy matching that, on a mismatch, lets the most recent star swallow one more
    // character; earlier stars never need to be revisited.
    std::size_t token = 0;
    std::size_t at = 0;
    bool seen_star = false;
    std::size_t after_star = 0;  // the token after the most recent star
    std::size_t star_at = 0;     // where the text after that star's run begins
    while (at < text.size() || token < tokens_.size()) {
        if (token < tokens_.size()) {
            if (tokens_[token].kind == Kind::any_run) {
                seen_star = true;
                after_star = ++token;
                star_at = at;
                continue;
            }
            std::size_t next = at;
            if (at < text.size() && step(tokens_[token], text, next)) {
                ++token;
                at = next;
                continue;
            }
        }
        // This is also reached when every token is used but text remains, so extra text at the end
        // is accepted only through a star. With no star, or once the star has reached the text's
        // end, the match fails.
        if (!seen_star || star_at >= text.size()) {
            return false;
        }
        next_char(text, star_at);
        token = after_star;
        at = star_at;
    }
    return true;
}

}  // namespace veneer
