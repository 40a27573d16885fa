// The shell's plugins: the system opener, native dialogs and the file system.
#pragma once

#include "veneer/app.hpp"

namespace veneer::plugins {

Plugin opener();
Plugin dialog();
Plugin fs();

// The system's opener program.
inline constexpr const char* system_opener = "/usr/bin/xdg-open";

}  // namespace veneer::plugins
