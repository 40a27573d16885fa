#include <algorithm>

#include "veneer/app.hpp"
#include "veneer/fatal.hpp"
#include "veneer/invoke_key.hpp"

namespace veneer {

Builder Builder::make_default() {
    Builder builder;
    auto key = draw_invoke_key();
    if (!key) {
        fatal("failed to draw the invoke key from the entropy source", key.error().message);
    }
    builder.invoke_key_ = std::move(key.value());
    return builder;
}

Builder& Builder::plugin(Plugin plugin) {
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

Builder& Builder::on_window_event(WindowEventHook hook) {
    window_events_.push_back(hook);
    return *this;
}

}  // namespace veneer
