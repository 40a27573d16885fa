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

#include "call_text.hpp"
#include "veneer/authority.hpp"
#include "veneer/command.hpp"
#include "veneer/result.hpp"

namespace veneer {

struct InvokeMessage {
    std::string cmd;
    nlohmann::json args = nlohmann::json::object();
    nlohmann::json options = nlohmann::json::object();
};

// Decodes {cmd, args, options} from its JSON text, within the bounds of call_text.hpp; anything
// else (not an object, unknown, repeated or mistyped fields, text after the object) is an error.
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

// Where a command goes: for "plugin:" keys the access authority first, then the command tables.
Route route_command(std::string_view cmd, const Caller& caller, const AccessAuthority& authority,
                    const CommandRegistry& registry);

// A call's text judged and, when it may run, its arguments built: the command and its grant are
// decided before the rest of the text is read, the form and bounds before anything is built.
struct DecodedCall {
    Route route;
    nlohmann::json args;
};
DecodedCall decode_call(std::string_view text, const Caller& caller,
                        const AccessAuthority& authority, const CommandRegistry& registry);

inline constexpr std::string_view invalid_key_error = "Invalid invoke key";

}  // namespace veneer
