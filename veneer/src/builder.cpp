/*
 * Builder collects an app's configuration through chained setters that each return the builder.
 * Command families and plugins are keyed by name, and registering a name again replaces the
 * earlier entry in place rather than adding a second one. The setup and page-load hooks keep only
 * the last one set, while window-event hooks accumulate in the order they were added.
 */
#include <algorithm>

#include "veneer/app.hpp"
#include "veneer/fatal.hpp"
#include "veneer/invoke_key.hpp"

namespace veneer {

Builder Builder::with_invoke_key() {
    Builder builder;
    // Failing to draw the invoke key is fatal, so no builder is ever returned without one.
    auto key = draw_invoke_key();
    if (!key) {
        fatal("failed to draw the invoke key from the entropy source", key.error().message);
    }
    builder.invoke_key_ = std::move(key.value());
    return builder;
}

Builder& Builder::command_family(std::string name, CommandTable table) {
    const auto same =
        std::find_if(families_.begin(), families_.end(),
                     [&](const CommandFamily& family) { return family.first == name; });
    if (same != families_.end()) {
        same->second = std::move(table);
    } else {
        families_.emplace_back(std::move(name), std::move(table));
    }
    return *this;
}

Builder& Builder::plugin(Plugin plugin) {
    // The reserved names are refused before any lookup, so they can neither be registered nor
    // replace an existing plugin.
    if (plugin.name == "core" || plugin.name == "veneer") {
        fatal("valid plugin", "the name \"" + plugin.name + "\" is reserved by the shell");
    }
    const auto same = std::find_if(plugins_.begin(), plugins_.end(),
                                   [&](const Plugin& p) { return p.name == plugin.name; });
    if (same != plugins_.end()) {
        *same = std::move(plugin);
    } else {
        plugins_.push_back(std::move(plugin));
    }
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    setup_ = hook;
    return *this;
}

Builder& Builder::on_page_load(PageLoadHook hook) {
    page_load_ = hook;
    return *this;
}

Builder& Builder::web_extension_folder(std::string folder) {
    web_extension_folder_ = std::move(folder);
    return *this;
}

Builder& Builder::on_window_event(WindowEventHook hook) {
    window_events_.push_back(hook);
    return *this;
}

}  // namespace veneer
