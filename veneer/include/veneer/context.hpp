// The application context: everything about an application fixed when it is built, handed to
// the shell's build step by move and kept for the life of the application.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veneer/assets.hpp"
#include "veneer/authority.hpp"
#include "veneer/config.hpp"

namespace veneer {

// How pages talk to the shell: directly, with no isolation page between them.
enum class BridgePattern { plain };

struct ApplicationContext {
    EmbeddedConfig config;
    std::unique_ptr<const Assets> asset_table;
    std::optional<DefaultWindowIcon> default_window_icon;
    std::optional<std::vector<std::uint8_t>> app_icon;
    PackageMetadata package;
    BridgePattern pattern = BridgePattern::plain;
    AccessAuthority authority;
    std::optional<std::vector<std::string>> global_api_scripts;

    ApplicationContext() = default;
    ApplicationContext(ApplicationContext&&) noexcept = default;
    ApplicationContext& operator=(ApplicationContext&&) noexcept = default;
    ApplicationContext(const ApplicationContext&) = delete;
    ApplicationContext& operator=(const ApplicationContext&) = delete;
};

}  // namespace veneer
