#include "veneer/plugins.hpp"

namespace veneer::plugins {

Plugin fs() {
    Plugin plugin;
    plugin.name = "fs";
    return plugin;
}

}  // namespace veneer::plugins
