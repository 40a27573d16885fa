// The canonical form under which the fs plugin compares the paths pages give it with the files
// the user chose: the real path of the folder (no "..", no symbolic links) and the file's name.
#pragma once

#include <string>
#include <string_view>

#include "veneer/result.hpp"

namespace veneer::plugins {

// Fails for a relative path, a path that names no file ("/", "a/", "a/.."), and a folder that
// does not exist or is not a folder. The file itself need not exist and is not resolved.
Result<std::string> canonical_file_path(std::string_view path);

}  // namespace veneer::plugins
