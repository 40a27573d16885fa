#include "dispatch.hpp"

#include <cstring>

#include "veneer/invoke_key.hpp"

namespace veneer {

Result<InvokeMessage> decode_invoke_message(nlohmann::json&& message) {
    if (!message.is_object()) {
        return make_error("invalid bridge message: not an object");
    }
    InvokeMessage decoded;
    bool has_cmd = false;
    for (auto member = message.begin(); member != message.end(); ++member) {
        const std::string& name = member.key();
        nlohmann::json& value = member.value();
        if (name == "cmd") {
            if (!value.is_string())
                return make_error("invalid bridge message: cmd must be a string");
            decoded.cmd = std::move(value.get_ref<std::string&>());
            has_cmd = true;
        } else if (name == "key") {
            if (!value.is_string())
                return make_error("invalid bridge message: key must be a string");
            decoded.key = std::move(value.get_ref<std::string&>());
        } else if (name == "args") {
            decoded.args = std::move(value);
        } else if (name == "options") {
            if (!value.is_object() && !value.is_null()) {
                return make_error("invalid bridge message: options must be an object");
            }
            if (value.is_object())
                decoded.options = std::move(value);
        } else {
            return make_error("invalid bridge message: unexpected field " + name);
        }
    }
    if (!has_cmd) {
        return make_error("invalid bridge message: missing cmd");
    }
    return decoded;
}

namespace {

// Whether arrays and objects nest deeper than max_message_depth anywhere in the text, the
// message's own object counting as the first level: one pass that skips strings (a bracket
// inside one is no nesting). On text that is no JSON it may count wrongly past the first fault,
// where the parser stops too.
bool nests_too_deep(std::string_view text) {
    std::size_t depth = 0;
    const char* at = text.data();
    const char* const end = at + text.size();
    while (at < end) {
        const char c = *at++;
        if (c == '"') {
            // To the closing quote, stepping over escaped characters.
            while (at < end) {
                const char* stop = static_cast<const char*>(
                    std::memchr(at, '"', static_cast<std::size_t>(end - at)));
                if (stop == nullptr)
                    return false;
                std::size_t backslashes = 0;
                for (const char* before = stop; before > at && before[-1] == '\\'; --before)
                    ++backslashes;
                at = stop + 1;
                if (backslashes % 2 == 0)
                    break;
            }
        } else if (c == '[' || c == '{') {
            if (++depth > max_message_depth)
                return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace

Result<InvokeMessage> decode_invoke_text(std::string_view text) {
    if (text.size() > max_message_size) {
        return make_error(std::string(too_large_error));
    }
    // Counted before anything is built, in one pass; the parser itself then builds the value in
    // one more, on a stack of its own.
    if (nests_too_deep(text)) {
        return make_error(std::string(too_deep_error));
    }
    auto json = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    return decode_invoke_message(std::move(json));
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
