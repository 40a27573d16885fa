// The shell's own command families: their commands, whose entries follow the identifier rule
// without exception, and the stored order of each default set.
#include <array>
#include <string_view>

#include "permission_rules.hpp"

namespace ostrel::catalogue_parts {
namespace {

using permission_rules::all_defined;
using permission_rules::rule_entries;
using std::string_view;

// ---- core: the umbrella manifest names the default sets of nine families ----------------------

constexpr auto core_default_set = std::to_array<string_view>({
    "core:path:default",
    "core:event:default",
    "core:window:default",
    "core:webview:default",
    "core:app:default",
    "core:image:default",
    "core:resources:default",
    "core:menu:default",
    "core:tray:default",
});

// ---- core:app ----------------------------------------------------------------------------------

constexpr auto app_commands = std::to_array<string_view>({
    "app_hide",
    "app_show",
    "bundle_type",
    "default_window_icon",
    "fetch_data_store_identifiers",
    "identifier",
    "name",
    "register_listener",
    "remove_data_store",
    "remove_listener",
    "set_app_theme",
    "set_dock_visibility",
    "supports_multiple_windows",
    "veneer_version",  // the shell's own version
    "version",
});

// This set is in stored order, not sorted. Each name must match an entry that rule_entries makes
// from app_commands; the all_defined assertion below checks this. For example, the command
// veneer_version pairs with "allow-veneer-version".
constexpr auto app_default_set = std::to_array<string_view>({
    "allow-version",
    "allow-name",
    "allow-veneer-version",
    "allow-identifier",
    "allow-bundle-type",
    "allow-register-listener",
    "allow-remove-listener",
    "allow-supports-multiple-windows",
});

// ---- core:event --------------------------------------------------------------------------------

constexpr auto event_commands = std::to_array<string_view>({
    "emit",
    "emit_to",
    "listen",
    "unlisten",
});

// All four event commands are allowed by default, in this stored order.
constexpr auto event_default_set = std::to_array<string_view>({
    "allow-listen",
    "allow-unlisten",
    "allow-emit",
    "allow-emit-to",
});

// ---- core:image --------------------------------------------------------------------------------

constexpr auto image_commands = std::to_array<string_view>({
    "from_bytes",
    "from_path",
    "new",
    "rgba",
    "size",
});

// Every image command has its allow entry in this set. Only allow identifiers appear, so no deny
// entry is on by default.
constexpr auto image_default_set = std::to_array<string_view>({
    "allow-new",
    "allow-from-bytes",
    "allow-from-path",
    "allow-rgba",
    "allow-size",
});

// ---- core:path ---------------------------------------------------------------------------------

constexpr auto path_commands = std::to_array<string_view>({
    "basename",
    "dirname",
    "extname",
    "is_absolute",
    "join",
    "normalize",
    "resolve",
    "resolve_directory",
});

// This order is neither the command list's order nor alphabetical. It is kept as stored.
constexpr auto path_default_set = std::to_array<string_view>({
    "allow-resolve-directory",
    "allow-resolve",
    "allow-normalize",
    "allow-join",
    "allow-dirname",
    "allow-extname",
    "allow-basename",
    "allow-is-absolute",
});

// ---- core:resources ----------------------------------------------------------------------------

constexpr auto resources_commands = std::to_array<string_view>({
    "close",
});

// The family has a single command, and the set holds its only allow entry.
constexpr auto resources_default_set = std::to_array<string_view>({
    "allow-close",
});

}  // namespace

// The first template argument is the entry count and the second is the default-set size. core owns
// no entries; its nine members are the default sets of other manifests.
extern constexpr ManifestParts<0, 9> core{{}, core_default_set};
// 30 entries come from 15 commands, each with one allow and one deny entry. 8 is the length of
// app_default_set.
extern constexpr ManifestParts<30, 8> core_app{rule_entries<app_commands>, app_default_set};
// 8 entries come from 4 commands times 2.
extern constexpr ManifestParts<8, 4> core_event{rule_entries<event_commands>, event_default_set};
extern constexpr ManifestParts<10, 5> core_image{rule_entries<image_commands>, image_default_set};
// 16 entries come from 8 commands times 2.
extern constexpr ManifestParts<16, 8> core_path{rule_entries<path_commands>, path_default_set};
// 2 entries are the allow and deny entries of the single close command.
extern constexpr ManifestParts<2, 1> core_resources{rule_entries<resources_commands>,
                                                    resources_default_set};

// Each check fails the build if a default member names no entry. core has no check, because its
// members name other manifests' sets.
static_assert(all_defined(core_app.default_members, core_app.entries));
static_assert(all_defined(core_event.default_members, core_event.entries));
static_assert(all_defined(core_image.default_members, core_image.entries));
static_assert(all_defined(core_path.default_members, core_path.entries));
static_assert(all_defined(core_resources.default_members, core_resources.entries));

}  // namespace ostrel::catalogue_parts
