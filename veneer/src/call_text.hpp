// A bridge call's JSON text, read so that the call is judged before anything of it is built.
//
// scan_call_text reads the whole text once and builds nothing but the command's name: strict
// JSON (RFC 8259: UTF-8 only, no lone surrogate in an escape, nothing after the object), an
// object of "cmd", "args" and "options", at most max_message_depth levels of arrays and objects
// and at most max_message_values values. The command is handed to a judge as soon as it is read
// (the bridge script writes it first), so that a refused call costs a few bytes of reading.
// build_value then builds the arguments, in time and memory linear in their text.
#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "veneer/result.hpp"

namespace veneer {

// Bounds on what a message may hold, so that nothing the window builds of it (its value, copies,
// dumps, event payloads) recurses or grows past a known size. The size admits a write of about
// 119 MiB of file data as base64 text, which is one string. Every value counts, and every
// member's name: a million of them build at most about 110 MiB.
inline constexpr std::size_t max_message_depth = 128;  // arrays and objects, the message's own
inline constexpr std::size_t max_message_size = 160 * 1024 * 1024;  // bytes of JSON text
inline constexpr std::size_t max_message_values = 1'000'000;
inline constexpr std::size_t max_command_size = 256;  // bytes of the cmd string

inline constexpr std::string_view too_deep_error =
    "invalid bridge message: nested more than 128 levels deep";
inline constexpr std::string_view too_large_error = "invalid bridge message: larger than 160 MiB";
inline constexpr std::string_view too_many_values_error =
    "invalid bridge message: more than 1000000 values";
static_assert(max_message_depth == 128 && max_message_size == 160 << 20 &&
                  max_message_values == 1000000,
              "the texts name the bounds");

struct CallText {
    std::string cmd;
    std::string_view args;     // the text of the args value; empty when the call has none
    std::string_view options;  // the text of the options object; empty when absent or null
};

// Gives the call's error, or nothing when the command may go on.
using CommandJudge = std::function<std::optional<std::string>(std::string_view cmd)>;

// The call's parts once its text is sound and its command admitted; otherwise the judge's error
// or "invalid bridge message: " and what is wrong, with the byte offset where it is ("... at byte
// 12") when the fault lies at one place.
Result<CallText> scan_call_text(std::string_view text, const CommandJudge& judge = nullptr);

// The value of a text that scan_call_text accepted (one of the parts it gave).
nlohmann::json build_value(std::string_view text);

}  // namespace veneer
