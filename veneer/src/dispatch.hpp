// From a bridge message to the handler that answers it: the message's form, the invoke key, the
// access authority for "plugin:" keys, then the command tables of the families and plugins.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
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

// Decodes {cmd, args, options, key}; anything else (not an object, unknown or mistyped fields)
// is an error.
Result<InvokeMessage> decode_invoke_message(const nlohmann::json& message);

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

}  // namespace veneer
