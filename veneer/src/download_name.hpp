// The names downloads are saved under: the page's or server's suggestion made safe, and the
// numbered forms that keep a download from overwriting a file of the same name.
#pragma once

#include <string>
#include <string_view>

namespace veneer {

// The last part of `suggested` after any "/" or "\", without control characters or the
// surrounding spaces, and short enough for a file name with a number added; "download" when
// nothing usable is left ("", ".", "..").
std::string safe_download_name(std::string_view suggested);

// `name` for n == 0; otherwise "name (n).ext" (the number goes before the last extension).
std::string numbered_download_name(std::string_view name, unsigned n);

}  // namespace veneer
