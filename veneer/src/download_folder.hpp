// The folder downloads are saved in. A download saved in the home folder itself can plant a file
// that programs started there run (Python imports "readline.py" or "pip.py" from the current
// folder), so the home folder is never the download folder, as in established browsers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veneer {

// `named`: the download folder the desktop names (XDG_DOWNLOAD_DIR), none when it names none;
// `home`: the home folder. The named folder when it is an absolute path to another folder than
// `home` (compared by their normal forms, so "/home/ana/", "/home//ana" and "/home/ana/." are
// all the home folder), as it was given; otherwise "Downloads" in the home folder, the name
// xdg-user-dirs gives it. xdg-user-dirs writes "$HOME/" for a folder the user turned off.
std::string download_folder_for(std::optional<std::string_view> named, std::string_view home);

}  // namespace veneer
