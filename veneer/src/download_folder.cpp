#include "download_folder.hpp"

#include <array>

#include "posix_path.hpp"

namespace veneer {
namespace {

std::string normal_form(std::string_view path) {
    const std::array parts{std::string(path)};
    return posix_path::resolve(parts, "/");
}

}  // namespace

std::string download_folder_for(std::optional<std::string_view> named, std::string_view home) {
    const std::string home_folder = normal_form(home);
    if (named && posix_path::is_absolute(*named) && normal_form(*named) != home_folder)
        return std::string(*named);
    const std::array parts{home_folder, std::string("Downloads")};
    return posix_path::join(parts);
}

}  // namespace veneer
