/*
 * Decides how the running program was installed. It first requires the executable to lie under
 * /usr, then scans the package file lists in the given folder for a line exactly equal to the
 * executable's path.
 */
#include "bundle_type.hpp"

#include <fstream>
#include <system_error>

namespace veneer {

namespace {

// Each "<package>.list" names one installed file per line.
bool listed_by_a_package(const std::filesystem::path& executable,
                         const std::filesystem::path& package_lists) {
    std::error_code error;
    std::filesystem::directory_iterator lists(package_lists, error);
    // A missing or unreadable list folder counts as no package, not as an error.
    if (error)
        return false;
    const std::string wanted = executable.string();
    for (const auto& entry : lists) {
        if (entry.path().extension() != ".list")
            continue;
        std::ifstream list(entry.path());
        for (std::string line; std::getline(list, line);) {
            // Only a whole-line match counts; a path that merely starts with the executable's path
            // does not.
            if (line == wanted)
                return true;
        }
    }
    return false;
}

}  // namespace

std::optional<std::string> detect_bundle_type(const std::filesystem::path& executable,
                                              const std::filesystem::path& package_lists) {
    // An empty path from running_executable fails this prefix check, so no lists are scanned.
    if (!executable.string().starts_with("/usr/"))
        return std::nullopt;
    if (listed_by_a_package(executable, package_lists))
        return "deb";
    return std::nullopt;
}

std::filesystem::path running_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    // An empty path signals failure to callers.
    return error ? std::filesystem::path() : path;
}

}  // namespace veneer
