// The opener plugin: open_url hands an address that the opener's global scope accepts to the
// system opener, the only program it ever starts; reveal_item_in_dir shows files in the file
// manager. Its page script sends links meant for a new window to open_url.
#include <array>

#include "../commands/args.hpp"
#include "reveal.hpp"
#include "veneer/plugins.hpp"
#include "veneer/process.hpp"

namespace veneer::scripts {
extern const std::string_view opener_links_script;
}

namespace veneer::plugins {

namespace {

Result<void> open_with(const std::string& program, const std::string& address) {
    const std::array<std::string, 1> arguments{address};
    return spawn_detached(program, arguments);
}

void open_url(Invocation call) {
    ArgReader args(call.args());
    const auto url = args.required<std::string>("url");
    // A page that picks the program picks what runs on the user's machine with an argument of
    // its own; so no program but the system opener is started, not even when named.
    if (!args.any("with").is_null())
        args.fail(std::string("argument 'with' is not accepted: addresses open only with ") +
                  system_opener);
    if (!args.ok())
        return call.reject(args.error());
    // Nothing is started, whatever else is wrong, unless the scope accepts the whole address.
    if (!opener_allows(call.app().context().authority, url))
        return call.reject("Not allowed to open url " + url);
    if (auto started = open_with(system_opener, url); !started)
        return call.reject(started.error().message);
    call.resolve(nullptr);
}

void reveal_item_in_dir(Invocation call) {
    auto paths = items_to_reveal(call.args());
    if (!paths)
        return call.reject(paths.error().message);
    auto pending = std::make_shared<Invocation>(std::move(call));
    reveal_items(
        std::move(paths).value(), nullptr,
        [](const std::string& folder) { return open_with(system_opener, folder); },
        [pending](Result<void> shown) {
            if (shown) {
                pending->resolve(nullptr);
            } else {
                pending->reject(shown.error().message);
            }
        });
}

}  // namespace

Plugin opener() {
    Plugin plugin;
    plugin.name = "opener";
    plugin.page_script = std::string(scripts::opener_links_script);
    plugin.commands.emplace("open_url", open_url);
    plugin.commands.emplace("reveal_item_in_dir", reveal_item_in_dir);
    return plugin;
}

}  // namespace veneer::plugins
