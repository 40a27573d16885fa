/*
 * Turns a bridge call's text into a route to its handler and its built arguments. decode_call
 * gives scan_call_text a judge that runs route_command as soon as the command is read, so access
 * and lookup are settled before the arguments are read or built. decode_invoke_text scans with no
 * judge and builds args and options as given. refuse_key checks a posted key by kind and length
 * before its text is read, and CommandRegistry maps family names to the tables route_command looks
 * in.
 */
#include "dispatch.hpp"

#include <cstring>

#include "veneer/invoke_key.hpp"

namespace veneer {

Result<InvokeMessage> decode_invoke_text(std::string_view text) {
    auto call = scan_call_text(text);
    if (!call)
        return call.error();
    InvokeMessage message;
    message.cmd = std::move(call->cmd);
    // An empty part means the member was absent (or options was null), so the default empty object
    // stays.
    if (!call->args.empty())
        message.args = build_value(call->args);
    if (!call->options.empty())
        message.options = build_value(call->options);
    return message;
}

std::optional<std::string> refuse_key(PostedKey key, std::string_view invoke_key,
                                      const std::function<std::string()>& read) {
    switch (key.kind) {
        case PostedKey::Kind::absent:
            return std::string(invalid_key_error);
        case PostedKey::Kind::not_string:
            return "invalid bridge message: key must be a string";
        case PostedKey::Kind::string:
            break;
    }
    // read runs only once the length already matches; a key of another length is refused without
    // its text being read.
    if (key.length != invoke_key.size() || !keys_equal(invoke_key, read())) {
        return std::string(invalid_key_error);
    }
    return std::nullopt;
}

std::optional<CommandKey> split_command_key(std::string_view cmd) {
    constexpr std::string_view prefix = "plugin:";
    if (!cmd.starts_with(prefix))
        return std::nullopt;
    cmd.remove_prefix(prefix.size());
    const auto bar = cmd.find('|');
    // Refuses a missing bar and an empty family or command: "plugin:fs|read" gives fs and read,
    // while "plugin:fs|" gives nothing. Only the first bar splits, so the command may hold further
    // bars.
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

Route route_command(std::string_view cmd, const Caller& caller, const AccessAuthority& authority,
                    const CommandRegistry& registry) {
    Route route;
    // Only "plugin:" keys go to the access authority; any other command finds no family through
    // split_command_key and ends as not found.
    if (cmd.starts_with("plugin:") && !authority.admits(cmd, caller)) {
        route.error = "Command " + std::string(cmd) + " not allowed by ACL";
        return route;
    }
    if (const auto key = split_command_key(cmd)) {
        route.handler = registry.find(key->family, key->command);
        route.command = key->command;
    }
    if (route.handler == nullptr)
        route.error = "Command " + std::string(cmd) + " not found";
    return route;
}

DecodedCall decode_call(std::string_view text, const Caller& caller,
                        const AccessAuthority& authority, const CommandRegistry& registry) {
    DecodedCall call;
    auto scanned = scan_call_text(text, [&](std::string_view cmd) -> std::optional<std::string> {
        call.route = route_command(cmd, caller, authority, registry);
        if (call.route.handler == nullptr)
            return call.route.error;
        return std::nullopt;
    });
    // A fault in the text after the command was admitted still replaces the judge's route, so a
    // malformed call never keeps a handler.
    if (!scanned) {
        call.route = Route{nullptr, scanned.error().message, {}};
        return call;
    }
    call.args = scanned->args.empty() ? nlohmann::json::object() : build_value(scanned->args);
    return call;
}

}  // namespace veneer
