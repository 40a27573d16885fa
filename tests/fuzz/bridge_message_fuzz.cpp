// Bridge messages, from the JSON text a page sends to the route that answers it, against the
// launcher's own access authority and a fixed table of commands. A "plugin:" command runs only
// when a grant admits the caller, and the grants admit only the main window's local page or an
// https page of the product's two hosts on the default port; every refusal carries its error
// text, which the answer can always carry.
//
// The shell's reader agrees with a general JSON parser: what it admits that parser reads as the
// same value, and what that parser refuses it refuses too. Messages that nest deeper than the
// bound are refused, and nothing recurses on them.
//
// Input: one byte that picks the caller's window, the caller's page address up to a newline
// (empty: no page), then the message as JSON text.
#include <algorithm>
#include <array>
#include <string>

#include "context.hpp"
#include "dispatch.hpp"
#include "fuzz.hpp"

namespace {

// The launcher's own context (its authority holds the grants) and a few command families,
// made once for the whole run.
struct Fixture {
    veneer::ApplicationContext context =
        ostrel::build_application_context(ostrel::embedded_asset_table());
    veneer::CommandRegistry registry;

    Fixture() {
        const auto handler = [](veneer::Invocation) {};
        registry.add_family("window", {{"show", handler},
                                       {"set_focus", handler},
                                       {"start_dragging", handler},
                                       {"internal_toggle_maximize", handler},
                                       {"close", handler}});
        registry.add_family("app", {{"version", handler}, {"veneer_version", handler}});
        registry.add_family("opener", {{"open_url", handler}, {"open_path", handler}});
        registry.add_family("fs", {{"write_file", handler}, {"read_file", handler}});
    }
};

Fixture& fixture() {
    static Fixture made;
    return made;
}

bool product_page(const veneer::Url& page) {
    const std::string www = "www." OSTREL_REMOTE_HOST;
    const auto host = page.host();
    return page.scheme() == "https" && !page.port() && host &&
           (*host == www || *host == OSTREL_REMOTE_HOST);
}

bool has_upper(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// The deepest nesting of arrays and objects in JSON text, strings skipped; malformed text counts
// as far as it goes.
std::size_t nesting_depth(std::string_view text) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fixture& f = fixture();
    fuzz::Input input(data, size);
    constexpr std::array<std::string_view, 4> windows{"main", "other", "Main", ""};
    const std::string_view window = windows[input.byte() % windows.size()];
    auto page = veneer::Url::parse(input.part());
    const std::string_view text = input.rest();

    auto message = veneer::decode_invoke_text(text);
    const std::size_t depth = nesting_depth(text);
    if (depth > veneer::max_message_depth) {
        FUZZ_CHECK(!message);
        return 0;
    }
    // That parser takes a NUL byte for the end of the text; the shell refuses what follows one.
    const bool has_nul = text.find('\0') != std::string_view::npos;
    const auto json = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (!has_nul && json.is_discarded())
        FUZZ_CHECK(!message);

    veneer::Caller caller;
    caller.webview_label = window;
    caller.window_label = window;
    caller.page = page ? &*page : nullptr;
    caller.local = page && page->scheme() == "veneer";
    const veneer::DecodedCall decoded =
        veneer::decode_call(text, caller, f.context.authority, f.registry);
    const veneer::Route& route = decoded.route;
    FUZZ_CHECK((route.handler == nullptr) != route.error.empty());
    // The page's answer carries any error text, whatever bytes the command name holds.
    const std::string answer = nlohmann::json{{"ok", false}, {"error", route.error}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
    FUZZ_CHECK(nlohmann::json::parse(answer, nullptr, false).is_object());

    if (!message) {
        FUZZ_CHECK(message.error().message.starts_with("invalid bridge message: "));
        return 0;
    }
    FUZZ_CHECK(!has_nul);
    FUZZ_CHECK(json.is_object() && json.contains("cmd") && json["cmd"] == message->cmd);
    for (const auto& [name, value] : json.items()) {
        FUZZ_CHECK(name == "cmd" || name == "args" || name == "options");
    }
    FUZZ_CHECK(message->args == json.value("args", nlohmann::json::object()));
    FUZZ_CHECK(message->options.is_object());

    const bool plugin = message->cmd.starts_with("plugin:");
    const bool admitted = plugin && f.context.authority.admits(message->cmd, caller);
    const auto split = veneer::split_command_key(message->cmd);
    const veneer::CommandHandler* provided =
        split ? f.registry.find(split->family, split->command) : nullptr;
    if (plugin && !admitted) {
        FUZZ_CHECK(route.handler == nullptr &&
                   route.error == "Command " + message->cmd + " not allowed by ACL");
    } else if (provided == nullptr) {
        FUZZ_CHECK(route.handler == nullptr &&
                   route.error == "Command " + message->cmd + " not found");
    } else {
        FUZZ_CHECK(route.handler == provided && route.command == split->command);
        FUZZ_CHECK(decoded.args == message->args);
    }

    if (admitted) {
        // What the grants allow, read off the caller and the key themselves.
        FUZZ_CHECK(window == "main");
        FUZZ_CHECK(caller.local || (page && product_page(*page)));
        FUZZ_CHECK(f.context.authority.allowed_table().find(message->cmd).has_value());
        FUZZ_CHECK(!has_upper(message->cmd) && !message->cmd.starts_with("plugin:core:"));
    }
    return 0;
}
