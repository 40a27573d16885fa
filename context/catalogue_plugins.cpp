// The dialog, log and opener plugins. "log" follows the identifier rule; the dialog's ask and
// confirm permissions govern its "message" command, and the opener's "allow-default-urls" names
// no command but carries the address kinds the opener may hand to the system.
#include <array>
#include <string_view>

#include "permission_rules.hpp"

namespace ostrel::catalogue_parts {
namespace {

using permission_rules::all_defined;
using permission_rules::allowing;
using permission_rules::denying;
using permission_rules::in_key_order;
using permission_rules::joined;
using permission_rules::rule_entries;
using permission_rules::scoping;
using std::string_view;
using veneer::Keyed;
using veneer::PermissionEntry;
using veneer::ScopeObject;

// ---- dialog ------------------------------------------------------------------------------------

constexpr auto message_command = std::to_array<string_view>({"message"});
// Single-command lists are shared by the matching allow and deny entries.
constexpr auto open_command = std::to_array<string_view>({"open"});
constexpr auto save_command = std::to_array<string_view>({"save"});

// These entries are written by hand, not by rule_entries, because ask, confirm and message all map
// to the one command "message". The list is already in key order.
constexpr auto dialog_entries = std::to_array<Keyed<PermissionEntry>>({
    allowing("allow-ask", message_command),
    allowing("allow-confirm", message_command),
    allowing("allow-message", message_command),
    allowing("allow-open", open_command),
    allowing("allow-save", save_command),
    denying("deny-ask", message_command),
    denying("deny-confirm", message_command),
    denying("deny-message", message_command),
    denying("deny-open", open_command),
    denying("deny-save", save_command),
});

// allow-ask and allow-confirm are not in this set, although allow-message already allows the same
// command. No deny entry is on by default.
constexpr auto dialog_default_set = std::to_array<string_view>({
    "allow-message",
    "allow-save",
    "allow-open",
});

// ---- log ---------------------------------------------------------------------------------------

constexpr auto log_commands = std::to_array<string_view>({
    "log",
});

constexpr auto log_default_set = std::to_array<string_view>({
    "allow-log",
});

// ---- opener ------------------------------------------------------------------------------------

constexpr auto opener_commands = std::to_array<string_view>({
    "open_path",
    "open_url",
    "reveal_item_in_dir",
});

// Each object has kind "url" and a pattern. Only these four scheme patterns are listed.
constexpr auto default_urls = std::to_array<ScopeObject>({
    {"url", "mailto:*"},
    {"url", "tel:*"},
    {"url", "http://*"},
    {"url", "https://*"},
});

constexpr auto opener_scope_entries = std::to_array({
    scoping("allow-default-urls", default_urls),
});

// allow-open-path is not in this set, so opening paths needs its own grant. allow-open-url is in
// it, alongside the URL scope entry.
constexpr auto opener_default_set = std::to_array<string_view>({
    "allow-open-url",
    "allow-reveal-item-in-dir",
    "allow-default-urls",
});

}  // namespace

// 10 entries are five allow and five deny.
extern constexpr ManifestParts<10, 3> dialog{in_key_order(dialog_entries), dialog_default_set};
// 2 entries are the allow and deny entries of the single log command.
extern constexpr ManifestParts<2, 1> log{rule_entries<log_commands>, log_default_set};
// 7 entries are 3 commands times 2, plus the one scope entry. They are joined and then passed
// through in_key_order.
extern constexpr ManifestParts<7, 3> opener{
    in_key_order(joined(rule_entries<opener_commands>, opener_scope_entries)), opener_default_set};

// Each default member must name an entry of its own manifest, or compilation fails.
static_assert(all_defined(dialog.default_members, dialog.entries));
static_assert(all_defined(log.default_members, log.entries));
static_assert(all_defined(opener.default_members, opener.entries));

}  // namespace ostrel::catalogue_parts
