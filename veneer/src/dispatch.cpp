#include "dispatch.hpp"

#include "veneer/invoke_key.hpp"

namespace veneer {

Result<InvokeMessage> decode_invoke_message(const nlohmann::json& message) {
    if (!message.is_object()) {
        return make_error("invalid bridge message: not an object");
    }
    InvokeMessage decoded;
    bool has_cmd = false;
    for (const auto& [name, value] : message.items()) {
        if (name == "cmd") {
            if (!value.is_string())
                return make_error("invalid bridge message: cmd must be a string");
            decoded.cmd = value.get<std::string>();
            has_cmd = true;
        } else if (name == "key") {
            if (!value.is_string())
                return make_error("invalid bridge message: key must be a string");
            decoded.key = value.get<std::string>();
        } else if (name == "args") {
            decoded.args = value;
        } else if (name == "options") {
            if (!value.is_object() && !value.is_null()) {
                return make_error("invalid bridge message: options must be an object");
            }
            if (value.is_object())
                decoded.options = value;
        } else {
            return make_error("invalid bridge message: unexpected field " + name);
        }
    }
    if (!has_cmd) {
        return make_error("invalid bridge message: missing cmd");
    }
    return decoded;
}

std::optional<CommandKey> split_command_key(std::string_view cmd) {
    constexpr std::string_view prefix = "plugin:";
    if (!cmd.starts_with(prefix))
        return std::nullopt;
    cmd.remove_prefix(prefix.size());
    const auto bar = cmd.find('|');
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == cmd.size())
        return std::nullopt;
    return CommandKey{cmd.substr(0, bar), cmd.substr(bar + 1)};
}

void CommandRegistry::add_family(std::string name, CommandTable table) {
    families_.insert_or_assign(std::move(name), std::move(table));
}

const CommandHandler* CommandRegistry::find(std::string_view family,
                                            std::string_view command) const {
    const auto table = families_.find(family);
    if (table == families_.end())
        return nullptr;
    const auto handler = table->second.find(command);
    return handler == table->second.end() ? nullptr : &handler->second;
}

Route route_call(const InvokeMessage& message, std::string_view invoke_key, const Caller& caller,
                 const AccessAuthority& authority, const CommandRegistry& registry) {
    Route route;
    if (!keys_equal(invoke_key, message.key)) {
        route.error = invalid_key_error;
        return route;
    }
    if (message.cmd.starts_with("plugin:") && !authority.admits(message.cmd, caller)) {
        route.error = "Command " + message.cmd + " not allowed by ACL";
        return route;
    }
    if (const auto key = split_command_key(message.cmd)) {
        route.handler = registry.find(key->family, key->command);
        route.command = key->command;
    }
    if (route.handler == nullptr) {
        route.error = "Command " + message.cmd + " not found";
    }
    return route;
}

}  // namespace veneer
