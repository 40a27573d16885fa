/*
 * Parses bridge messages strictly. scan_call_text walks the top object with a non-building Reader
 * and checks that only cmd, args and options appear, each at most once. It decodes cmd and hands
 * it to the judge as soon as it is read. It returns args and options as slices of the original
 * text. build_value later turns such a slice into JSON with a building Reader. Both readers share
 * the same limits on depth and value count and the same UTF-8 and escape rules. build_value does
 * not look at the reader's error.
 */
#include "call_text.hpp"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace veneer {
namespace {

using json = nlohmann::json;

// Repeats a byte in all eight lanes of a word; every_byte(0x20) is 0x2020202020202020.
constexpr std::uint64_t every_byte(std::uint8_t byte) {
    return 0x0101010101010101ULL * byte;
}

// Whether any of eight bytes ends a plain run of a string: a quote, a backslash, a control
// character or the start of a multi-byte character. Exact as a whole, though not byte by byte.
bool ends_plain_run(std::uint64_t word) {
    // x - 0x0101… sets a lane's high bit when that lane was zero, and & ~x drops lanes whose own
    // high bit was set. A borrow can also flag a lane next to a real hit, which is why the result
    // is exact only for the word as a whole. XOR with the quote or backslash turns those bytes
    // into zero lanes. Subtracting 0x20 flags ASCII bytes below space, and word & high flags any
    // byte of 0x80 or more.
    constexpr std::uint64_t high = every_byte(0x80);
    const auto has_zero = [](std::uint64_t x) { return (x - every_byte(1)) & ~x & high; };
    const std::uint64_t below_space = (word - every_byte(0x20)) & ~word & high;
    return (below_space | has_zero(word ^ every_byte('"')) | has_zero(word ^ every_byte('\\')) |
            (word & high)) != 0;
}

// The length of the well-formed UTF-8 character that starts at `at` with a byte of 0x80 or
// more; 0 for a malformed one (overlong, a surrogate, past U+10FFFF, cut short).
std::size_t character_length(const unsigned char* at, const unsigned char* end) {
    // E0 needs a second byte of A0 or more, to rule out overlong forms. ED allows at most 9F, to
    // exclude surrogates. F0 needs at least 90, and F4 allows at most 8F, to stay within U+10FFFF.
    // C0, C1 and F5 upward are never leads. For example, E2 82 AC gives 3.
    const unsigned lead = at[0];
    // follows checks the end before reading, so a character cut off by the end of the text gives 0
    // instead of a read past it.
    const auto follows = [&](std::size_t i) { return at + i < end && (at[i] & 0xc0) == 0x80; };
    if (lead >= 0xc2 && lead <= 0xdf)
        return follows(1) ? 2 : 0;
    if (lead >= 0xe0 && lead <= 0xef) {
        if (!follows(1) || !follows(2) || (lead == 0xe0 && at[1] < 0xa0) ||
            (lead == 0xed && at[1] > 0x9f))
            return 0;
        return 3;
    }
    if (lead >= 0xf0 && lead <= 0xf4) {
        if (!follows(1) || !follows(2) || !follows(3) || (lead == 0xf0 && at[1] < 0x90) ||
            (lead == 0xf4 && at[1] > 0x8f))
            return 0;
        return 4;
    }
    return 0;
}

// Receives only code points up to U+10FFFF outside the surrogates. For example, 0x20AC takes the
// three-byte branch: 0xE0|2, then 0x80|0x02, then 0x80|0x2C, which is E2 82 AC.
void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xc0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xe0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    }
}

// Printable ASCII other than space is shown quoted and anything else in hex, such as 'x' or 0x0a,
// so error messages stay readable.
std::string byte_text(unsigned char byte) {
    if (byte > 0x20 && byte < 0x7f)
        return std::string("'") + static_cast<char>(byte) + "'";
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", byte);
    return hex;
}

// A strict reader of JSON values. With Build it builds what it reads; without, it only checks
// and counts, so that a call is refused before anything of it is built. Recursion is bounded by
// max_message_depth.
template <bool Build>
class Reader {
  public:
    explicit Reader(std::string_view text)
        : start_(reinterpret_cast<const unsigned char*>(text.data())),
          at_(start_),
          end_(start_ + text.size()) {}

    const std::optional<std::string>& error() const { return error_; }
    bool at_end() const { return at_ == end_; }
    unsigned char peek() const { return *at_; }
    std::size_t offset() const { return static_cast<std::size_t>(at_ - start_); }
    std::string_view since(std::size_t from) const {
        return {reinterpret_cast<const char*>(start_) + from, offset() - from};
    }

    void skip_space() {
        while (at_ < end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r'))
            ++at_;
    }

    // Only the first failure is kept, so callers that fail in turn after a deep error do not
    // overwrite it. The offset is taken at the moment of failure, and callers first move at_ back
    // to the start of the bad token where they can. fail_whole keeps the message without prefix or
    // offset.
    bool fail(std::string reason) {
        if (!error_)
            error_ = "invalid bridge message: " + reason + " at byte " + std::to_string(offset());
        return false;
    }
    bool fail_whole(std::string_view message) {
        if (!error_)
            error_ = std::string(message);
        return false;
    }

    bool expect(char c, const char* what) {
        skip_space();
        if (at_ == end_)
            return fail(std::string("the text ends where ") + what + " should be");
        if (*at_ != c)
            return fail("expected " + std::string(what) + ", found " + byte_text(*at_));
        ++at_;
        return true;
    }

    // Every value and every member name counts. The first one past max_message_values refuses the
    // message as a whole.
    bool count() { return ++values_ <= max_message_values || fail_whole(too_many_values_error); }

    // One value and the white space before it; `levels` arrays and objects hold it.
    bool value(json* out, std::size_t levels) {
        // A value is counted before it is read, so reading stops at the first value over the
        // limit.
        skip_space();
        if (at_ == end_)
            return fail("the text ends where a value should be");
        if (!count())
            return false;
        switch (*at_) {
            case '{':
            case '[':
                // levels counts the containers already enclosing this value. Opening one more past
                // max_message_depth is refused before recursing.
                if (levels + 1 > max_message_depth)
                    return fail_whole(too_deep_error);
                return *at_ == '{' ? object(out, levels + 1) : array(out, levels + 1);
            case '"':
                // The string is set to empty first, so string() appends straight into the json's
                // own storage.
                if constexpr (Build) {
                    *out = json::string_t();
                    return string(&out->get_ref<json::string_t&>());
                } else {
                    return string(nullptr);
                }
            case 't':
                return literal("true", out, json(true));
            case 'f':
                return literal("false", out, json(false));
            case 'n':
                return literal("null", out, json(nullptr));
            default:
                if (*at_ == '-' || (*at_ >= '0' && *at_ <= '9'))
                    return number(out);
                return fail("unexpected " + byte_text(*at_));
        }
    }

    // A string from its opening quote; its characters are appended to `out` when building.
    bool string(std::string* out) {
        // opening is kept so that an unterminated string is reported at its quote. run marks the
        // start of bytes copied as they stand; they are flushed into out only at a quote or
        // escape, so plain text is appended in large pieces.
        const unsigned char* opening = at_++;
        const unsigned char* run = at_;  // characters to copy as they stand
        const auto keep_run = [&] {
            if constexpr (Build)
                out->append(reinterpret_cast<const char*>(run),
                            static_cast<std::size_t>(at_ - run));
        };
        while (true) {
            // Skips eight bytes at a time while none can end a plain run. A flagged word falls
            // through to the byte checks below, which find the exact byte. The last fewer than
            // eight bytes are always read one at a time.
            while (end_ - at_ >= 8) {
                std::uint64_t word;
                std::memcpy(&word, at_, sizeof word);
                if (ends_plain_run(word))
                    break;
                at_ += 8;
            }
            if (at_ == end_) {
                at_ = opening;
                return fail("a string that never ends");
            }
            const unsigned char c = *at_;
            if (c == '"') {
                keep_run();
                ++at_;
                return true;
            }
            if (c == '\\') {
                keep_run();
                if (!escape(out))
                    return false;
                // After an escape, the plain run restarts right past it.
                run = at_;
            } else if (c < 0x20) {
                return fail("control character " + byte_text(c) + " in a string");
            } else if (c < 0x80) {
                ++at_;
            } else {
                // Bytes of 0x80 and above are validated here as whole characters but stay in the
                // run and are copied unchanged.
                const std::size_t length = character_length(at_, end_);
                if (length == 0)
                    return fail("invalid UTF-8");
                at_ += length;
            }
        }
    }

  private:
    bool object(json* out, std::size_t levels) {
        if constexpr (Build)
            *out = json::object();
        // Member names go through count() as values too. When building, the name is decoded into
        // its own string before the member is created.
        return items('}', "',' or '}'", [&] {
            skip_space();
            if (at_ == end_ || *at_ != '"')
                return at_ == end_ ? fail("the text ends where a member name should be")
                                   : fail("expected a member name, found " + byte_text(*at_));
            if (!count())
                return false;
            json* member = nullptr;
            if constexpr (Build) {
                std::string name;
                if (!string(&name))
                    return false;
                member = &(*out)[std::move(name)];  // a repeated name: the last one holds
            } else if (!string(nullptr)) {
                return false;
            }
            return expect(':', "':'") && value(member, levels);
        });
    }

    bool array(json* out, std::size_t levels) {
        if constexpr (Build)
            *out = json::array();
        return items(']', "',' or ']'", [&] {
            json* element = nullptr;
            // The element is created before it is read, so value() writes into place. If reading
            // fails, the partly read element stays, but the whole read has failed by then.
            if constexpr (Build)
                element = &out->get_ref<json::array_t&>().emplace_back();
            return value(element, levels);
        });
    }

    // The items of an array or object from its opening bracket to `close`, each read by `item`,
    // with commas between them.
    template <class Item>
    bool items(char close, const char* comma_or_close, Item item) {
        // An empty container closes at once. A trailing comma, as in [1,], is refused because
        // item() then meets the close where a value or name must be.
        ++at_;
        skip_space();
        if (at_ < end_ && *at_ == close) {
            ++at_;
            return true;
        }
        while (true) {
            if (!item())
                return false;
            skip_space();
            // Without a comma the container must close here; expect supplies the "',' or close"
            // wording.
            if (at_ == end_ || *at_ != ',')
                return expect(close, comma_or_close);
            ++at_;
        }
    }

    // The whole word must match, so "tru" at the end of the text or "trux" fails. Nothing after
    // the word is checked, so "truex" is caught by the caller's separator check.
    bool literal(std::string_view word, json* out, json value) {
        if (static_cast<std::size_t>(end_ - at_) < word.size() ||
            std::memcmp(at_, word.data(), word.size()) != 0)
            return fail("unexpected " + byte_text(*at_));
        at_ += word.size();
        if constexpr (Build)
            *out = std::move(value);
        return true;
    }

    bool digits() {
        const unsigned char* first = at_;
        while (at_ < end_ && *at_ >= '0' && *at_ <= '9')
            ++at_;
        return at_ > first;
    }

    // Integers as the engine's JSON writes them become integers (unsigned when not negative),
    // others and those past 64 bits doubles; a number past a double's range is refused.
    bool number(json* out) {
        // Follows JSON's grammar. A leading zero stands alone, so 012 reads 0 and leaves 1 for the
        // caller to refuse. A '.' or an exponent needs at least one digit after it.
        const unsigned char* first = at_;
        if (*at_ == '-')
            ++at_;
        if (at_ < end_ && *at_ == '0') {
            ++at_;
        } else if (!digits()) {
            at_ = first;
            return fail("invalid number");
        }
        bool integer = true;
        if (at_ < end_ && *at_ == '.') {
            ++at_;
            integer = false;
            if (!digits())
                return fail("invalid number");
        }
        if (at_ < end_ && (*at_ == 'e' || *at_ == 'E')) {
            ++at_;
            integer = false;
            if (at_ < end_ && (*at_ == '+' || *at_ == '-'))
                ++at_;
            if (!digits())
                return fail("invalid number");
        }
        const char* begin = reinterpret_cast<const char*>(first);
        const char* stop = reinterpret_cast<const char*>(at_);
        // An integer that overflows its 64-bit type fails from_chars and falls through to the
        // double parse; 18446744073709551616 and -9223372036854775809 both become doubles.
        if (integer) {
            if (*first == '-') {
                std::int64_t signed_value = 0;
                if (std::from_chars(begin, stop, signed_value).ec == std::errc()) {
                    if constexpr (Build)
                        *out = signed_value;
                    return true;
                }
            } else {
                std::uint64_t unsigned_value = 0;
                if (std::from_chars(begin, stop, unsigned_value).ec == std::errc()) {
                    if constexpr (Build)
                        *out = unsigned_value;
                    return true;
                }
            }
        }
        double real = 0;
        // A value past a double's range, such as 1e400, fails here, and the error points back at
        // the number's start.
        if (std::from_chars(begin, stop, real).ec != std::errc()) {
            at_ = first;
            return fail("a number out of range");
        }
        if constexpr (Build)
            *out = real;
        return true;
    }

    // Reads exactly four hex digits in either case. It advances past what it read even on failure,
    // and callers undo that by resetting at_ to the backslash.
    bool hex4(std::uint32_t& code) {
        if (end_ - at_ < 4)
            return false;
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const unsigned char c = *at_++;
            code <<= 4;
            if (c >= '0' && c <= '9')
                code |= c - '0';
            else if (c >= 'a' && c <= 'f')
                code |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                code |= c - 'A' + 10;
            else
                return false;
        }
        return true;
    }

    // An escape from its backslash.
    bool escape(std::string* out) {
        const unsigned char* backslash = at_++;
        if (at_ == end_) {
            at_ = backslash;
            return fail("a string that never ends");
        }
        char plain = 0;
        switch (*at_++) {
            case '"':
                plain = '"';
                break;
            case '\\':
                plain = '\\';
                break;
            case '/':
                plain = '/';
                break;
            case 'b':
                plain = '\b';
                break;
            case 'f':
                plain = '\f';
                break;
            case 'n':
                plain = '\n';
                break;
            case 'r':
                plain = '\r';
                break;
            case 't':
                plain = '\t';
                break;
            case 'u':
                return unicode_escape(backslash, out);
            default:
                at_ = backslash;
                return fail("invalid escape");
        }
        if constexpr (Build)
            *out += plain;
        return true;
    }

    // \uXXXX, and a surrogate pair as one character. A lone surrogate is no character: the
    // engine's JSON writes one for a string the page cut in the middle of a pair.
    bool unicode_escape(const unsigned char* backslash, std::string* out) {
        std::uint32_t code = 0;
        if (!hex4(code)) {
            at_ = backslash;
            return fail("invalid \\u escape");
        }
        if (code >= 0xd800 && code <= 0xdfff) {
            std::uint32_t low = 0;
            const bool paired = code <= 0xdbff && end_ - at_ >= 6 && at_[0] == '\\' &&
                                at_[1] == 'u' && (at_ += 2, hex4(low)) && low >= 0xdc00 &&
                                low <= 0xdfff;
            if (!paired) {
                char escape_text[8];
                std::snprintf(escape_text, sizeof escape_text, "%04X", code);
                at_ = backslash;
                return fail("a lone surrogate \\u" + std::string(escape_text) +
                            " (text must be whole characters)");
            }
            code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
        }
        if constexpr (Build)
            append_utf8(*out, code);
        return true;
    }

    const unsigned char* start_;
    const unsigned char* at_;
    const unsigned char* end_;
    std::size_t values_ = 0;
    std::optional<std::string> error_;
};

}  // namespace

Result<CallText> scan_call_text(std::string_view text, const CommandJudge& judge) {
    // Size is checked before any reading, so an oversized message is refused without scanning it.
    if (text.size() > max_message_size)
        return make_error(std::string(too_large_error));
    Reader<false> reader(text);
    reader.skip_space();
    if (reader.at_end() || reader.peek() != '{')
        return make_error("invalid bridge message: not an object");
    reader.count();  // the message's own object, which is its first level too
    reader.expect('{', "'{'");
    reader.skip_space();
    CallText call;
    bool has_cmd = false;
    bool has_args = false;
    bool has_options = false;
    // The members one by one, so that the command meets its judge as soon as it is read.
    bool more = reader.at_end() || reader.peek() != '}';
    // more starts true unless the object is empty. When the text ends right after '{', more stays
    // true, so the loop reports the missing member name.
    while (more) {
        reader.skip_space();
        // Each member name counts as one value, in addition to its value, which value() counts.
        if (!reader.count())
            break;
        // The name is first only checked, then decoded from its slice by a building reader. A name
        // longer than max_command_size is never decoded and appears in the error by its length,
        // such as "of 5000 bytes".
        const std::size_t name_at = reader.offset();
        if (reader.at_end() || reader.peek() != '"') {
            reader.expect('"', "a member name");
            break;
        }
        if (!reader.string(nullptr))
            break;
        const std::string_view name_text = reader.since(name_at);
        std::string name;
        if (name_text.size() <= max_command_size) {
            Reader<true>(name_text).string(&name);
        } else {
            name = "of " + std::to_string(name_text.size()) + " bytes";
        }
        const bool is_cmd = name == "cmd", is_args = name == "args";
        if (!is_cmd && !is_args && name != "options")
            return make_error("invalid bridge message: unexpected field " + name);
        // seen points at the flag of the field just named, so a repeated cmd, args or options is
        // refused.
        bool& seen = is_cmd ? has_cmd : is_args ? has_args : has_options;
        if (seen)
            return make_error("invalid bridge message: field " + name + " given twice");
        seen = true;
        if (!reader.expect(':', "':'"))
            break;
        reader.skip_space();
        // first is 0 at the end of the text, which lets value() report the truncation instead of
        // the type checks. cmd must open with a quote and options with '{' or 'n'; args may be any
        // value.
        const unsigned char first = reader.at_end() ? 0 : reader.peek();
        if (is_cmd && first != '"' && first != 0)
            return make_error("invalid bridge message: cmd must be a string");
        if (!is_cmd && !is_args && first != '{' && first != 'n' && first != 0)
            return make_error("invalid bridge message: options must be an object");
        const std::size_t value_at = reader.offset();
        if (!reader.value(nullptr, 1))
            break;
        const std::string_view value = reader.since(value_at);
        if (is_cmd) {
            // The limit adds two for the quotes and applies to the raw text, so escapes count at
            // their escaped length. The judge sees the decoded command before args or options are
            // read, so a refusal ends the scan there and any later syntax error goes unreported.
            if (value.size() > max_command_size + 2)
                return make_error("invalid bridge message: cmd longer than " +
                                  std::to_string(max_command_size) + " bytes");
            Reader<true>(value).string(&call.cmd);
            if (judge) {
                if (auto refusal = judge(call.cmd))
                    return make_error(std::move(*refusal));
            }
        } else if (is_args) {
            // args and options keep only the raw slice, without the white space before it. An
            // options of null is accepted but not kept.
            call.args = value;
        } else if (first == '{') {
            call.options = value;
        }
        reader.skip_space();
        more = !reader.at_end() && reader.peek() == ',';
        if (more)
            reader.expect(',', "','");
    }
    // An error from the loop is reported as it stands. Otherwise the closing brace is required,
    // with nothing but white space after it.
    if (!reader.error())
        reader.expect('}', "',' or '}'");
    if (!reader.error()) {
        reader.skip_space();
        if (!reader.at_end())
            reader.fail("text after the object");
    }
    if (reader.error())
        return make_error(std::string(*reader.error()));
    // cmd is the only required field; args and options may be absent.
    if (!has_cmd)
        return make_error("invalid bridge message: missing cmd");
    return call;
}

// Starts at depth 0, while the scan read the same slice at depth 1, so a slice the scan accepted
// stays within the depth limit here. The json holds whatever was read.
json build_value(std::string_view text) {
    Reader<true> reader(text);
    json value;
    reader.value(&value, 0);
    return value;
}

}  // namespace veneer
