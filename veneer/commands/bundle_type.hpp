// How the running copy of the program was installed, as far as it can be told: "deb" when the
// executable lies under /usr and a Debian package lists it; nothing otherwise. It reads the
// package database's file lists, so call it away from the main thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace veneer {

std::optional<std::string> detect_bundle_type(
    const std::filesystem::path& executable,
    const std::filesystem::path& package_lists = "/var/lib/dpkg/info");

// The running program's own executable; empty when the system does not say.
std::filesystem::path running_executable();

}  // namespace veneer
