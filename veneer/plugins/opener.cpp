#include "veneer/plugins.hpp"

namespace veneer::scripts {
extern const std::string_view opener_links_script;
}

namespace veneer::plugins {

Plugin opener() {
    Plugin plugin;
    plugin.name = "opener";
    plugin.page_script = std::string(scripts::opener_links_script);
    return plugin;
}

}  // namespace veneer::plugins
