// The embedded configuration, package metadata and default window icon of an application.
//
// EmbeddedConfig mirrors the application's configuration: identity, the settings the shell acts
// on while running (security, page source), and packaging settings that only the bundling of the
// application reads. Descriptions the shell does not interpret itself (windows, tray icon, inline
// grant declarations, plugin settings) stay in their written JSON form.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "veneer/semver.hpp"
#include "veneer/url.hpp"

namespace veneer {

// Paths of the asset scheme: a plain allow-list, or allow and deny lists with the rule that a
// leading dot in a file name must be matched literally.
struct PathScopeRules {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    std::optional<bool> require_literal_leading_dot;
};
using PathScope = std::variant<std::vector<std::string>, PathScopeRules>;

// The shell's scheme that serves local files to pages.
struct AssetProtocolConfig {
    bool enable = false;
    PathScope scope;
};

// How pages reach the shell: directly, or through an isolation page taken from a folder.
struct PlainBridge {};
struct IsolationBridge {
    std::string dir;
};
using BridgePatternConfig = std::variant<PlainBridge, IsolationBridge>;

struct SecurityConfig {
    std::optional<std::string> csp;
    std::optional<std::string> dev_csp;
    bool freeze_prototype = false;
    // true, or the directives named: the shell adds no hashes or nonces there.
    std::variant<bool, std::vector<std::string>> disable_csp_modification = false;
    AssetProtocolConfig asset_protocol;
    BridgePatternConfig pattern;
    std::vector<nlohmann::json> capabilities;
    std::optional<std::map<std::string, std::string>> headers;  // header name to value
};

struct AppConfig {
    std::vector<nlohmann::json> windows;
    SecurityConfig security;
    std::optional<nlohmann::json> tray_icon;
    bool macos_private_api = false;
    bool global_api_object = false;
    bool gtk_application_id = false;
};

// Where the application's pages come from.
struct FrontendFolder {
    std::string path;
};
struct FrontendFiles {
    std::vector<std::string> paths;
};
using FrontendDist = std::variant<Url, FrontendFolder, FrontendFiles>;

struct BuildConfig {
    std::optional<std::string> runner;
    std::optional<Url> dev_url;
    std::optional<FrontendDist> frontend_dist;
    std::optional<std::string> before_dev_command;
    std::optional<std::string> before_build_command;
    std::optional<std::string> before_bundle_command;
    std::optional<std::vector<std::string>> features;
    bool remove_unused_commands = false;
    std::vector<std::string> additional_watch_folders;
};

// Extra files placed in a package: path inside the package to source path.
using BundleFiles = std::map<std::string, std::string>;

struct BundlePoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
};
struct BundleSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct DiskImageConfig {
    std::optional<std::string> background;
    std::optional<BundlePoint> window_position;
    BundleSize window_size;
    BundlePoint app_position;
    BundlePoint application_folder_position;
};

struct MacOsBundleConfig {
    std::optional<std::vector<std::string>> frameworks;
    BundleFiles files;
    std::optional<std::string> bundle_version;
    std::optional<std::string> bundle_name;
    std::optional<std::string> minimum_system_version;
    std::optional<std::string> exception_domain;
    std::optional<std::string> signing_identity;
    bool hardened_runtime = false;
    std::optional<std::string> provider_short_name;
    std::optional<std::string> entitlements;
    std::optional<std::string> info_plist;
    DiskImageConfig disk_image;
};

// How a Windows installer brings the system web view runtime along.
enum class WebviewInstallKind {
    skip,
    download_bootstrapper,
    embed_bootstrapper,
    offline_installer,
    fixed_runtime
};
struct WebviewInstallMode {
    WebviewInstallKind kind = WebviewInstallKind::skip;
    bool silent = false;
};

struct WindowsBundleConfig {
    std::optional<std::string> digest_algorithm;
    std::optional<std::string> certificate_thumbprint;
    std::optional<std::string> timestamp_url;
    bool timestamp_protocol = false;
    WebviewInstallMode webview_install_mode;
    std::optional<std::string> webview_fixed_runtime_path;
    bool allow_downgrades = false;
    std::optional<nlohmann::json> installer_tools;  // settings per installer tool
    std::optional<std::string> sign_command;
};

struct AppImageConfig {
    bool bundle_media_framework = false;
    BundleFiles files;
};

struct DebianConfig {
    BundleFiles files;
};

struct RpmConfig {
    std::string release;
    std::uint32_t epoch = 0;
    BundleFiles files;
    std::optional<std::string> compression;
};

struct LinuxBundleConfig {
    AppImageConfig appimage;
    DebianConfig deb;
    RpmConfig rpm;
};

struct IosBundleConfig {
    std::optional<std::string> minimum_system_version;
};

struct AndroidBundleConfig {
    std::uint32_t min_sdk_version = 0;
    std::optional<std::uint32_t> version_code;
    bool auto_increment_version_code = false;
};

// Every package format the platform can make, or the ones named.
struct AllPackageFormats {};
using PackageFormats = std::variant<AllPackageFormats, std::vector<std::string>>;

struct BundleConfig {
    bool active = false;
    PackageFormats targets;
    bool create_updater_artifacts = false;
    bool use_local_tools_dir = false;
    std::vector<std::string> icons;
    std::optional<std::string> publisher;
    std::optional<std::string> homepage;
    std::optional<std::vector<std::string>> resources;
    std::optional<std::string> copyright;
    std::optional<std::string> license;
    std::optional<std::string> license_file;
    std::optional<std::string> category;
    std::optional<std::vector<nlohmann::json>> file_associations;
    std::optional<std::string> short_description;
    std::optional<std::string> long_description;
    std::optional<std::vector<std::string>> external_binaries;
    MacOsBundleConfig macos;
    WindowsBundleConfig windows;
    LinuxBundleConfig linux_packages;  // not `linux`: GNU dialects predefine that as a macro
    IosBundleConfig ios;
    AndroidBundleConfig android;
};

struct EmbeddedConfig {
    std::optional<std::string> schema;
    std::optional<std::string> product_name;
    std::optional<std::string> executable_name;
    std::optional<std::string> version;
    std::string bundle_identifier;
    AppConfig app;
    BuildConfig build;
    BundleConfig bundle;
    std::map<std::string, nlohmann::json> plugins;  // plugin name to its settings
};

struct PackageMetadata {
    std::string name;
    Version version;
    std::string_view authors;
    std::string_view description;
    std::string_view code_name;
};

struct DefaultWindowIcon {
    std::span<const std::uint8_t> rgba;  // 4 bytes a pixel, rows top to bottom
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

}  // namespace veneer
