#include "veneer/plugins.hpp"

namespace veneer::scripts {
extern const std::string_view dialog_script;
}

namespace veneer::plugins {

Plugin dialog() {
    Plugin plugin;
    plugin.name = "dialog";
    plugin.page_script = std::string(scripts::dialog_script);
    return plugin;
}

}  // namespace veneer::plugins
