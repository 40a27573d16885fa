// The well-known folders a page may ask for by name ("appdata", "download", ...), as this
// platform places them: the XDG base folders, the application's own folders named after its
// bundle identifier inside them, and the user folders of the desktop (GLib's special folders;
// "download" is where downloads are saved, which is never the home folder itself).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "veneer/result.hpp"

namespace veneer {

// The 24 folder names, in byte order.
std::span<const std::string_view> base_directory_names();

// The folder's absolute path. Fails for a name that is not one of the 24, for a user folder the
// desktop has not set up (GLib knows no "Music" folder, say), and for "download" when no folder
// but the home folder is left for downloads (the download folder is made when missing).
Result<std::string> resolve_base_directory(std::string_view name,
                                           std::string_view bundle_identifier);

}  // namespace veneer
