// The folder downloads are saved in. A download saved in the home folder itself can plant a file
// that programs started there run (Python imports "readline.py" or "pip.py" from the current
// folder), so the home folder is never the download folder, as in established browsers. Whether a
// folder is the home folder is the file system's answer (device and inode of the folders as
// opened), never the spelling's: links, "..", and /proc's magic links all lead somewhere real.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "unique_fd.hpp"
#include "veneer/result.hpp"

namespace veneer {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of what `fd` is open on; none when it cannot be read.
std::optional<FileIdentity> identity_of(int fd);
// The identity of what `path` leads to, links followed; none when it leads nowhere.
std::optional<FileIdentity> identity_at(const char* path);

struct DownloadFolder {
    UniqueFd fd;  // the folder itself: names are claimed in it, not by its path
    // Its real path (no links, no "." or ".."): the engine saves by path, and a path spelt with a
    // link or with /proc/self would lead elsewhere in the engine's own process or once the link
    // changes.
    std::string path;
    FileIdentity identity;
};

// `named`: the download folder the desktop names (XDG_DOWNLOAD_DIR), none when it names none;
// `home`: the home folder. The named folder when it is an absolute path that is, once made when
// missing and opened, a folder other than the home folder on disk; otherwise "Downloads" in the
// home folder (the name xdg-user-dirs gives it; xdg-user-dirs writes "$HOME/" for a folder the
// user turned off), on the same terms. Fails, saying why, when neither is such a folder; folders
// it made for a folder it then turned down are removed again.
Result<DownloadFolder> open_download_folder(std::optional<std::string_view> named,
                                            std::string_view home);

}  // namespace veneer
