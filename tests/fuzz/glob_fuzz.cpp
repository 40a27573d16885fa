// Glob patterns: compiling never fails on anything but a bad bracket expression, and matching
// agrees with a plain backtracking matcher over decoded characters written from the header's
// description. Input: the pattern, a newline, the text.
#include <optional>
#include <string>
#include <vector>

#include "fuzz.hpp"
#include "veneer/glob.hpp"

namespace {

// A byte that does not start a well-formed UTF-8 sequence stands for itself, apart from every
// real character.
constexpr char32_t stray = 0x110000;

// Turns the text into code points, one per well-formed UTF-8 sequence; any other byte becomes
// stray plus that byte and only one byte is consumed, so decoding picks up again at the next byte.
// For example, "\xC3\xA9" gives 0xE9, while "\xC0\x80" gives stray+0xC0 and then stray+0x80.
std::vector<char32_t> decode(std::string_view text, bool& well_formed) {
    std::vector<char32_t> out;
    well_formed = true;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // Lead bytes 0x80 to 0xC1 and 0xF5 to 0xFF get length 0, so they never start a sequence.
        std::size_t length = lead < 0x80                      ? 1
                             : (lead >= 0xC2 && lead <= 0xDF) ? 2
                             : (lead >= 0xE0 && lead <= 0xEF) ? 3
                             : (lead >= 0xF0 && lead <= 0xF4) ? 4
                                                              : 0;
        char32_t value = length == 1   ? lead
                         : length == 2 ? lead & 0x1F
                         : length == 3 ? lead & 0x0F
                                       : lead & 0x07;
        bool good = length != 0 && at + length <= text.size();
        for (std::size_t i = 1; good && i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            good = (next & 0xC0) == 0x80;
            value = value << 6 | (next & 0x3F);
        }
        // The table is indexed by length and rejects overlong forms: E0 80 80 builds 0, which is
        // below 0x800. The later tests reject surrogates and anything above 0x10FFFF, such as F4
        // 90 80 80, which builds 0x110000.
        constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        good = good && value >= smallest[length] && value <= 0x10FFFF &&
               !(value >= 0xD800 && value <= 0xDFFF);
        if (good) {
            out.push_back(value);
            at += length;
        } else {
            // Every stray value lies above 0x10FFFF, so it never equals a real character, and two
            // different bytes never give the same stray value.
            out.push_back(stray + lead);
            well_formed = false;
            ++at;
        }
    }
    return out;
}

// Only character tokens use value; only set tokens use negated and ranges.
struct Token {
    enum Kind { character, any_char, any_run, set } kind;
    char32_t value = 0;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges = {};
};

// Compiles the pattern as the header describes it. It gives nullopt only for a bracket that is
// never closed or for a reversed range.
std::optional<std::vector<Token>> compile(const std::vector<char32_t>& pattern) {
    std::vector<Token> tokens;
    std::size_t at = 0;
    while (at < pattern.size()) {
        const char32_t c = pattern[at++];
        if (c == U'*') {
            tokens.push_back({Token::any_run, 0, false});
        } else if (c == U'?') {
            tokens.push_back({Token::any_char, 0, false});
        } else if (c == U'[') {
            Token token{Token::set, 0, false};
            if (at < pattern.size() && pattern[at] == U'!') {
                token.negated = true;
                ++at;
            }
            bool closed = false;
            // A ']' right after "[" or "[!" is a member of the set and does not close it, so "[]]"
            // matches "]".
            for (bool first = true; at < pattern.size(); first = false) {
                if (pattern[at] == U']' && !first) {
                    closed = true;
                    ++at;
                    break;
                }
                const char32_t low = pattern[at++];
                char32_t high = low;
                // A '-' that comes just before ']' or at the end of the set is taken literally.
                // "[a-]" traces to the ranges (a,a) and (-,-).
                if (at + 1 < pattern.size() && pattern[at] == U'-' && pattern[at + 1] != U']') {
                    high = pattern[at + 1];
                    at += 2;
                    // A reversed range such as "[z-a]" makes the whole pattern fail to compile.
                    if (high < low)
                        return std::nullopt;
                }
                token.ranges.emplace_back(low, high);
            }
            if (!closed)
                return std::nullopt;
            tokens.push_back(std::move(token));
        } else {
            tokens.push_back({Token::character, c, false});
        }
    }
    return tokens;
}

// Tests one token against one character; match handles any_run itself and never passes it here.
bool one(const Token& token, char32_t c) {
    switch (token.kind) {
        case Token::character:
            return token.value == c;
        case Token::any_char:
            return true;
        case Token::set: {
            bool member = false;
            for (const auto& [low, high] : token.ranges)
                member = member || (low <= c && c <= high);
            // A negated set accepts exactly the characters that fall outside all of its ranges.
            return member != token.negated;
        }
        case Token::any_run:
            break;
    }
    return false;
}

// Whether tokens[t..] match text[x..]; memo holds 0 unknown, 1 no, 2 yes.
bool match(const std::vector<Token>& tokens, const std::vector<char32_t>& text, std::size_t t,
           std::size_t x, std::vector<std::uint8_t>& memo) {
    // The memo has one row for each token index from 0 to tokens.size() and one column for each
    // text position from 0 to text.size(). This is why the table allocated for it has
    // (tokens+1)*(text+1) entries.
    std::uint8_t& known = memo[t * (text.size() + 1) + x];
    if (known != 0)
        return known == 2;
    bool result;
    if (t == tokens.size()) {
        result = x == text.size();
    } else if (tokens[t].kind == Token::any_run) {
        // A '*' either ends at this point or takes one more character. Memoising each (t, x) pair
        // keeps the work within the table's size.
        result = match(tokens, text, t + 1, x, memo) ||
                 (x < text.size() && match(tokens, text, t, x + 1, memo));
    } else {
        result =
            x < text.size() && one(tokens[t], text[x]) && match(tokens, text, t + 1, x + 1, memo);
    }
    known = result ? 2 : 1;
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::string_view pattern = input.part();
    const std::string_view text = input.rest();

    auto glob = veneer::Glob::compile(pattern);
    bool pattern_well_formed = false;
    bool text_well_formed = false;
    const auto pattern_chars = decode(pattern, pattern_well_formed);
    const auto text_chars = decode(text, text_well_formed);
    const auto expected = compile(pattern_chars);
    // The library and the reference compiler must agree on whether the pattern compiles.
    FUZZ_CHECK(glob.ok() == expected.has_value());
    if (!glob) {
        FUZZ_CHECK(!glob.error().message.empty());
        return 0;
    }
    FUZZ_CHECK(glob->text() == pattern);

    // Literal runs compare bytes, so a pattern that is not UTF-8 may part its characters.
    if (pattern_well_formed && pattern_chars.size() * text_chars.size() <= (1u << 22)) {
        // The product bound above caps this table at about four million entries.
        std::vector<std::uint8_t> memo((expected->size() + 1) * (text_chars.size() + 1));
        FUZZ_CHECK(glob->matches(text) == match(*expected, text_chars, 0, 0, memo));
    } else {
        (void)glob->matches(text);
    }
    // Without special characters a pattern is the one text it matches.
    if (pattern.find_first_of("*?[") == std::string_view::npos) {
        // With no '*', '?' or '[', every token is a literal, so the pattern matches its own text.
        FUZZ_CHECK(glob->matches(pattern));
        FUZZ_CHECK(glob->matches(text) == (text == pattern));
    }
    return 0;
}
