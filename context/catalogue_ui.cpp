// The shell's menu, tray-icon and web-view command families: their commands, whose entries
// follow the identifier rule without exception, and the stored order of each default set.
#include <array>
#include <string_view>

#include "permission_rules.hpp"

namespace ostrel::catalogue_parts {
namespace {

using permission_rules::all_defined;
using permission_rules::rule_entries;
using std::string_view;

// ---- core:menu ---------------------------------------------------------------------------------

constexpr auto menu_commands = std::to_array<string_view>({
    "append",
    "create_default",
    "get",
    "insert",
    "is_checked",
    "is_enabled",
    "items",
    "new",
    "popup",
    "prepend",
    "remove",
    "remove_at",
    "set_accelerator",
    "set_as_app_menu",
    "set_as_help_menu_for_nsapp",
    "set_as_window_menu",
    "set_as_windows_menu_for_nsapp",
    "set_checked",
    "set_enabled",
    "set_icon",
    "set_text",
    "text",
});

// There are 22 members for the 22 menu commands. Every allow entry is on by default, in this
// stored order, and no deny entry is.
constexpr auto menu_default_set = std::to_array<string_view>({
    "allow-new",
    "allow-append",
    "allow-prepend",
    "allow-insert",
    "allow-remove",
    "allow-remove-at",
    "allow-items",
    "allow-get",
    "allow-popup",
    "allow-create-default",
    "allow-set-as-app-menu",
    "allow-set-as-window-menu",
    "allow-text",
    "allow-set-text",
    "allow-is-enabled",
    "allow-set-enabled",
    "allow-set-accelerator",
    "allow-set-as-windows-menu-for-nsapp",
    "allow-set-as-help-menu-for-nsapp",
    "allow-is-checked",
    "allow-set-checked",
    "allow-set-icon",
});

// ---- core:tray ---------------------------------------------------------------------------------

constexpr auto tray_commands = std::to_array<string_view>({
    "get_by_id",
    "new",
    "remove_by_id",
    "set_icon",
    "set_icon_as_template",
    "set_icon_with_as_template",
    "set_menu",
    "set_show_menu_on_left_click",
    "set_temp_dir_path",
    "set_title",
    "set_tooltip",
    "set_visible",
});

// All 12 tray commands have their allow entry here, in stored order.
constexpr auto tray_default_set = std::to_array<string_view>({
    "allow-new",
    "allow-get-by-id",
    "allow-remove-by-id",
    "allow-set-icon",
    "allow-set-menu",
    "allow-set-tooltip",
    "allow-set-title",
    "allow-set-visible",
    "allow-set-temp-dir-path",
    "allow-set-icon-as-template",
    "allow-set-icon-with-as-template",
    "allow-set-show-menu-on-left-click",
});

// ---- core:webview ------------------------------------------------------------------------------

constexpr auto webview_commands = std::to_array<string_view>({
    "clear_all_browsing_data",
    "create_webview",
    "create_webview_window",
    "get_all_webviews",
    "internal_toggle_devtools",
    "print",
    "reparent",
    "set_webview_auto_resize",
    "set_webview_background_color",
    "set_webview_focus",
    "set_webview_position",
    "set_webview_size",
    "set_webview_zoom",
    "webview_close",
    "webview_hide",
    "webview_position",
    "webview_show",
    "webview_size",
});

// Only 4 of the 18 webview commands are on by default. Creating, closing, moving, resizing,
// zooming, printing, reparenting and clearing data each need a grant of their own.
constexpr auto webview_default_set = std::to_array<string_view>({
    "allow-get-all-webviews",
    "allow-webview-position",
    "allow-webview-size",
    "allow-internal-toggle-devtools",
});

}  // namespace

// 44 entries are 22 commands times 2. 22 is the length of menu_default_set.
extern constexpr ManifestParts<44, 22> core_menu{rule_entries<menu_commands>, menu_default_set};
// 24 entries are 12 commands times 2.
extern constexpr ManifestParts<24, 12> core_tray{rule_entries<tray_commands>, tray_default_set};
// 36 entries are 18 commands times 2.
extern constexpr ManifestParts<36, 4> core_webview{rule_entries<webview_commands>,
                                                   webview_default_set};

// A default member with no matching entry, such as a typo, fails the build here.
static_assert(all_defined(core_menu.default_members, core_menu.entries));
static_assert(all_defined(core_tray.default_members, core_tray.entries));
static_assert(all_defined(core_webview.default_members, core_webview.entries));

}  // namespace ostrel::catalogue_parts
