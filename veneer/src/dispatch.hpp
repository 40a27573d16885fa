// From a bridge message to the handler that answers it: the message's form, the invoke key, the
// access authority for "plugin:" keys, then the command tables of the families and plugins.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "veneer/authority.hpp"
#include "veneer/command.hpp"
#include "veneer/result.hpp"

namespace veneer {

struct InvokeMessage {
    std::string cmd;
    nlohmann::json args = nlohmann::json::object();
    nlohmann::json options = nlohmann::json::object();
    std::string key;
};

// Bounds on what a message may hold, so that nothing after decoding (copies, dumps, event
// payloads) recurses or allocates without limit. The size admits a write of about 119 MiB of
// file data as base64 text; pages' arguments nest a few levels.
inline constexpr std::size_t max_message_depth = 128;  // arrays and objects, the message's own
inline constexpr std::size_t max_message_size = 160 * 1024 * 1024;  // bytes of JSON text

// Decodes {cmd, args, options, key}, taking its members over; anything else (not an object,
// unknown or mistyped fields) is an error.
Result<InvokeMessage> decode_invoke_message(nlohmann::json&& message);

// Decodes a message from its JSON text. Text over max_message_size, or nesting deeper than
// max_message_depth, is refused; the nesting is counted before parsing, without recursion, and
// nothing is built of a message too deep. Time and memory grow linearly with the text.
Result<InvokeMessage> decode_invoke_text(std::string_view text);

// The key member of a posted message as the handler sees it before reading any of its text.
struct PostedKey {
    enum class Kind { absent, not_string, string };
    Kind kind = Kind::absent;
    std::size_t length = 0;  // of a string, in characters
};

// Nothing when the key is this run's; the page's error otherwise. `read` gives the key's text and
// is called only for a string of the invoke key's length, so that judging a message costs the
// same whatever else it holds.
std::optional<std::string> refuse_key(PostedKey key, std::string_view invoke_key,
                                      const std::function<std::string()>& read);

// Splits "plugin:<family>|<command>"; nothing for another form.
struct CommandKey {
    std::string_view family;
    std::string_view command;
};
std::optional<CommandKey> split_command_key(std::string_view cmd);

class CommandRegistry {
  public:
    // Adds a family's commands; a later table of the same name takes the earlier one's place.
    void add_family(std::string name, CommandTable table);
    const CommandHandler* find(std::string_view family, std::string_view command) const;

  private:
    std::map<std::string, CommandTable, std::less<>> families_;
};

struct Route {
    const CommandHandler* handler = nullptr;  // set when the call may run
    std::string error;                        // the page's error text otherwise
    std::string command;                      // the command name within its family
};

Route route_call(const InvokeMessage& message, std::string_view invoke_key, const Caller& caller,
                 const AccessAuthority& authority, const CommandRegistry& registry);

inline constexpr std::string_view invalid_key_error = "Invalid invoke key";
inline constexpr std::string_view too_deep_error =
    "invalid bridge message: nested more than 128 levels deep";
inline constexpr std::string_view too_large_error = "invalid bridge message: larger than 160 MiB";
static_assert(max_message_depth == 128 && max_message_size == 160 << 20,
              "the texts name the bounds");

}  // namespace veneer
