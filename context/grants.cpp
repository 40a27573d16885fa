/*
 * Turns the fixed grant declaration into the tables an access authority checks. A PermissionWalk
 * follows each declared reference through default sets, groups and members that name other
 * manifests, down to entries. resolve_grants then splits each entry's commands into allowed and
 * denied uses, files command-less scopes under their manifest and numbers the scopes of entries
 * that have commands. grant_table sorts the uses by key text and gives each key one group of
 * grants per use, with one grant per origin. An unknown name, a set that contains itself or a bad
 * pattern stops the program through veneer::fatal.
 */
#include "grants.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "veneer/fatal.hpp"

namespace ostrel {
namespace {

using veneer::CommandGrant;
using veneer::PermissionCatalogue;
using veneer::PermissionEntry;
using veneer::PluginManifest;

// A command a reached permission allows or denies, with the command scope its grants carry.
struct CommandUse {
    std::string_view family;
    std::string_view command;
    // Set only when the entry that named the command has a scope; it is that entry's key in the
    // command scopes.
    std::optional<std::uint64_t> scope_id;
};

// Command keys are compared as the text "plugin:" + family + "|" + command, without building it.
bool key_before(const CommandUse& a, const CommandUse& b) {
    // Character at an index of the virtual text family + "|" + command; the shared "plugin:"
    // prefix cannot change the order, so it is skipped.
    const auto at = [](const CommandUse& use, std::size_t index) {
        if (index < use.family.size())
            return use.family[index];
        return index == use.family.size() ? '|' : use.command[index - use.family.size() - 1];
    };
    const std::size_t a_size = a.family.size() + 1 + a.command.size();
    const std::size_t b_size = b.family.size() + 1 + b.command.size();
    // Bytes compare as unsigned, giving the plain byte order of the key texts: {"fs", "read"}
    // sorts after {"fs-x", "a"} because '|' is above '-', the opposite of a family-then-command
    // comparison.
    for (std::size_t i = 0; i < std::min(a_size, b_size); ++i) {
        const auto a_char = static_cast<unsigned char>(at(a, i));
        const auto b_char = static_cast<unsigned char>(at(b, i));
        if (a_char != b_char)
            return a_char < b_char;
    }
    // On a common prefix the shorter text comes first.
    return a_size < b_size;
}

bool same_key(const CommandUse& a, const CommandUse& b) {
    return a.family == b.family && a.command == b.command;
}

// The family of a command key: the manifest key without "core:".
std::string_view family_of(std::string_view manifest_key) {
    // "core:window" gives "window", while "core" and "dialog" stay as they are, so keys read like
    // "plugin:window|show".
    constexpr std::string_view core_prefix = "core:";
    return manifest_key.starts_with(core_prefix) ? manifest_key.substr(core_prefix.size())
                                                 : manifest_key;
}

// An entry reached by the walk and the catalogue key of the manifest holding it; both point into
// the catalogue, which must outlive their use.
struct Reached {
    std::string_view manifest_key;
    const PermissionEntry* entry;
};

// Walks references down to entries, in reference order and then member order.
class PermissionWalk {
  public:
    explicit PermissionWalk(const PermissionCatalogue& catalogue) : catalogue_(catalogue) {
        reached_.reserve(64);
        open_sets_.reserve(4);
    }

    // The binary search needs the catalogue sorted by key ascending; a key that is absent is
    // fatal.
    void reference(std::string_view manifest_key, std::string_view identifier) {
        // The catalogue's own copy of the key outlives the declaration's text.
        const auto manifest = std::lower_bound(
            catalogue_.begin(), catalogue_.end(), manifest_key,
            [](const auto& keyed, std::string_view key) { return keyed.key < key; });
        if (manifest == catalogue_.end() || manifest->key != manifest_key) {
            veneer::fatal("grant names an unknown permission manifest",
                          std::string(manifest_key) + ":" + std::string(identifier));
        }
        resolve(manifest->key, manifest->value, identifier);
    }

    // Hands over every entry reached, duplicates kept: an entry named twice is listed twice and
    // later yields two groups of grants.
    std::vector<Reached> take() { return std::move(reached_); }

  private:
    void resolve(std::string_view key, const PluginManifest& manifest,
                 std::string_view identifier) {
        // "default" always means the default set, checked before entries and groups; after that an
        // entry wins over a group of the same name.
        if (identifier == "default") {
            if (!manifest.default_group) {
                veneer::fatal("grant names a default set that does not exist",
                              std::string(key) + ":default");
            }
            members(key, manifest, identifier, manifest.default_group->members);
        } else if (const PermissionEntry* entry = manifest.entries.find(identifier)) {
            reached_.push_back({key, entry});
        } else if (const auto* group = manifest.groups.find(identifier)) {
            members(key, manifest, identifier, group->members);
        } else {
            veneer::fatal("grant names an unknown permission",
                          std::string(key) + ":" + std::string(identifier));
        }
    }

    void members(std::string_view key, const PluginManifest& manifest, std::string_view identifier,
                 veneer::Names names) {
        // open_sets_ holds only the sets being expanded right now, so a set met along two separate
        // paths is expanded twice; only a set inside its own expansion is fatal.
        const std::pair<std::string_view, std::string_view> set{key, identifier};
        if (std::find(open_sets_.begin(), open_sets_.end(), set) != open_sets_.end()) {
            veneer::fatal("permission set contains itself",
                          std::string(key) + ":" + std::string(identifier));
        }
        open_sets_.push_back(set);
        for (const std::string_view member : names) {
            // The last colon splits the member, so "core:window:allow-show" names entry
            // "allow-show" of manifest "core:window"; a member without a colon stays in this
            // manifest.
            if (const std::size_t colon = member.rfind(':'); colon != std::string_view::npos) {
                reference(member.substr(0, colon), member.substr(colon + 1));
            } else {
                resolve(key, manifest, member);
            }
        }
        open_sets_.pop_back();
    }

    const PermissionCatalogue& catalogue_;
    std::vector<Reached> reached_;
    std::vector<std::pair<std::string_view, std::string_view>> open_sets_;
};

std::vector<veneer::LabelPattern> label_patterns(const std::vector<std::string>& texts) {
    std::vector<veneer::LabelPattern> patterns;
    patterns.reserve(texts.size());
    for (const std::string& text : texts) {
        auto pattern = veneer::LabelPattern::compile(text);
        if (!pattern) {
            veneer::fatal("invalid label pattern in the grants", pattern.error().message);
        }
        patterns.push_back(std::move(pattern).value());
    }
    return patterns;
}

// One grant per origin of the declaration: the local page first, then each remote pattern.
std::vector<CommandGrant> grant_group(const veneer::CapabilityGrant& declaration,
                                      std::optional<std::uint64_t> scope_id) {
    // Both label lists are compiled once and copied into every grant of the group.
    const auto windows = label_patterns(declaration.window_patterns);
    const auto webviews = label_patterns(declaration.webview_patterns);
    std::vector<CommandGrant> group;
    group.reserve(declaration.remote_patterns.size() + 1);
    // With grant_declaration's declaration this gives five grants, the local one and four remote
    // ones, all sharing the scope id.
    if (declaration.local) {
        group.push_back({scope_id, windows, webviews, veneer::CallerOrigin::local()});
    }
    for (const std::string& text : declaration.remote_patterns) {
        auto pattern = veneer::RemoteOriginPattern::compile(text);
        if (!pattern) {
            veneer::fatal("invalid remote origin pattern in the grants", pattern.error().message);
        }
        group.push_back({scope_id, windows, webviews,
                         veneer::CallerOrigin::remote(std::move(pattern).value())});
    }
    return group;
}

// `times` groups one after the other; the last one is `group` itself, moved.
std::vector<CommandGrant> repeated(std::vector<CommandGrant> group, std::size_t times) {
    std::vector<CommandGrant> grants;
    grants.reserve(group.size() * times);
    // Copies the first times - 1 groups and moves the last; with times 0 the loop does nothing and
    // one group is still returned.
    for (std::size_t i = 1; i < times; ++i) {
        grants.insert(grants.end(), group.begin(), group.end());
    }
    grants.insert(grants.end(), std::make_move_iterator(group.begin()),
                  std::make_move_iterator(group.end()));
    return grants;
}

// Each key receives one group per use. Keys whose uses carry no command scope share one array
// of plain groups, each viewing as many as it needs; the others get grants of their own.
veneer::GrantTable grant_table(std::vector<CommandUse> uses, std::vector<CommandGrant> group,
                               const veneer::CapabilityGrant& declaration) {
    // An empty list gives an empty table without keeping any grants.
    if (uses.empty()) {
        return {};
    }
    // Stable, so the uses of one key stay in reached order, which fixes the order of their groups.
    std::stable_sort(uses.begin(), uses.end(), key_before);

    std::size_t keys = 0;
    std::size_t key_bytes = 0;
    std::size_t most_plain_groups = 0;
    // First pass: counts keys and key bytes for the reservation, and finds the longest run of a
    // key without scopes, which sizes the shared array.
    for (auto run = uses.begin(); run != uses.end();) {
        const auto run_end = std::find_if_not(
            run, uses.end(), [&](const CommandUse& use) { return same_key(use, *run); });
        if (std::none_of(run, run_end, [](const CommandUse& use) { return use.scope_id; })) {
            most_plain_groups =
                std::max(most_plain_groups, static_cast<std::size_t>(run_end - run));
        }
        ++keys;
        // "plugin:|" is eight bytes, so family "fs" with command "read" counts 8 + 2 + 4 = 14, the
        // length of "plugin:fs|read".
        key_bytes += std::string_view("plugin:|").size() + run->family.size() + run->command.size();
        run = run_end;
    }

    veneer::GrantTable table;
    table.reserve(keys, key_bytes);
    // The first group of the kept array serves as the plain group of keys with scopes too.
    const std::size_t group_size = group.size();
    const veneer::GrantTable::GrantList plain =
        table.keep(repeated(std::move(group), std::max<std::size_t>(most_plain_groups, 1)));
    const veneer::GrantTable::GrantList plain_group = plain.first(group_size);
    std::string key;
    key.reserve(64);
    for (auto run = uses.begin(); run != uses.end();) {
        const auto run_end = std::find_if_not(
            run, uses.end(), [&](const CommandUse& use) { return same_key(use, *run); });
        key.assign("plugin:").append(run->family).append("|").append(run->command);
        const auto groups = static_cast<std::size_t>(run_end - run);
        // A plain key reached n times views the first n * group_size grants of the shared array,
        // so nothing is copied.
        if (std::none_of(run, run_end, [](const CommandUse& use) { return use.scope_id; })) {
            (void)table.insert(key, plain.first(groups * group_size));
        } else {
            // A key with a scope on any use gets its own array in use order: scoped uses compile a
            // fresh group carrying their scope id, plain uses copy the plain group.
            std::vector<CommandGrant> own;
            for (auto use = run; use != run_end; ++use) {
                if (use->scope_id) {
                    auto scoped = grant_group(declaration, use->scope_id);
                    own.insert(own.end(), std::make_move_iterator(scoped.begin()),
                               std::make_move_iterator(scoped.end()));
                } else {
                    own.insert(own.end(), plain_group.begin(), plain_group.end());
                }
            }
            (void)table.insert(key, table.keep(std::move(own)));
        }
        run = run_end;
    }
    return table;
}

// An absent scope list gives an empty vector; each object becomes its JSON form in order.
std::vector<nlohmann::json> scope_json(
    std::optional<std::span<const veneer::ScopeObject>> objects) {
    std::vector<nlohmann::json> out;
    if (objects) {
        out.reserve(objects->size());
        for (const veneer::ScopeObject& object : *objects) {
            out.push_back(object.to_json());
        }
    }
    return out;
}

}  // namespace

veneer::CapabilityGrant grant_declaration(std::string_view remote_host) {
    // Each pair is a manifest key and an identifier within it; "default" names that manifest's
    // default set.
    static constexpr std::pair<std::string_view, std::string_view> permissions[] = {
        {"core", "default"},
        {"core:window", "allow-show"},
        {"core:window", "allow-set-focus"},
        {"core:window", "allow-center"},
        {"core:window", "allow-set-size"},
        {"core:window", "allow-set-min-size"},
        {"core:window", "allow-set-resizable"},
        {"core:window", "allow-set-theme"},
        {"core:window", "allow-start-dragging"},
        {"core:window", "allow-internal-toggle-maximize"},
        {"dialog", "allow-save"},
        {"fs", "allow-write-file"},
        {"opener", "default"},
    };
    veneer::CapabilityGrant declaration;
    declaration.window_patterns.emplace_back("main");
    declaration.local = true;
    declaration.remote_patterns.reserve(4);
    for (const std::string_view scheme_and_prefix : {"https://www.", "https://"}) {
        std::string origin(scheme_and_prefix);
        origin.append(remote_host);
        std::string any_path = origin + "/*";
        declaration.remote_patterns.push_back(std::move(origin));
        declaration.remote_patterns.push_back(std::move(any_path));
    }
    declaration.permissions.reserve(std::size(permissions));
    for (const auto& [manifest, identifier] : permissions) {
        declaration.permissions.push_back({std::string(manifest), std::string(identifier)});
    }
    return declaration;
}

ResolvedGrants resolve_grants(const PermissionCatalogue& catalogue,
                              const veneer::CapabilityGrant& declaration) {
    PermissionWalk walk(catalogue);
    // References are walked in declaration order, so the reached list, and with it the scope ids
    // and group order, follow that order.
    for (const auto& reference : declaration.permissions) {
        walk.reference(reference.manifest, reference.identifier);
    }

    ResolvedGrants resolved;
    const auto reached = walk.take();
    std::size_t allowed_count = 0;
    std::size_t denied_count = 0;
    // Counting first lets both use lists be reserved exactly.
    for (const auto& [manifest_key, entry] : reached) {
        allowed_count += entry->allowed_commands.size();
        denied_count += entry->denied_commands.size();
    }
    std::vector<CommandUse> allowed;
    std::vector<CommandUse> denied;
    allowed.reserve(allowed_count);
    denied.reserve(denied_count);
    for (const auto& [manifest_key, entry] : reached) {
        const bool has_commands =
            !entry->allowed_commands.empty() || !entry->denied_commands.empty();
        const bool has_scope = entry->allow_scope || entry->deny_scope;
        // An entry with neither commands nor scopes contributes nothing.
        if (!has_commands) {
            // A scope without commands applies to every command of its plugin.
            if (has_scope) {
                // Keyed by the full manifest key, such as "opener", not by the family; scopes of
                // several entries of one manifest are joined in reached order.
                auto& global = resolved.global_scopes[std::string(manifest_key)];
                const auto append = [](std::vector<nlohmann::json>& to,
                                       std::vector<nlohmann::json> objects) {
                    if (to.empty()) {
                        to = std::move(objects);
                        return;
                    }
                    to.insert(to.end(), std::make_move_iterator(objects.begin()),
                              std::make_move_iterator(objects.end()));
                };
                append(global.allow, scope_json(entry->allow_scope));
                append(global.deny, scope_json(entry->deny_scope));
            }
            continue;
        }
        std::optional<std::uint64_t> scope_id;
        if (has_scope) {
            // Each scoped entry adds one item, so ids run 0, 1, 2 in reached order; all commands
            // of that entry, allowed and denied, share the id.
            scope_id = resolved.command_scopes.size();
            resolved.command_scopes.emplace(
                *scope_id,
                veneer::ScopeLists{scope_json(entry->allow_scope), scope_json(entry->deny_scope)});
        }
        const std::string_view family = family_of(manifest_key);
        for (const std::string_view command : entry->allowed_commands) {
            allowed.push_back({family, command, scope_id});
        }
        for (const std::string_view command : entry->denied_commands) {
            denied.push_back({family, command, scope_id});
        }
    }

    // Compiling the group checks every pattern of the declaration, whatever it grants.
    auto plain_group = grant_group(declaration, std::nullopt);
    // Without denied commands the denied table stays default-constructed; the plain group is
    // copied here because the allowed table still needs it.
    if (!denied.empty()) {
        resolved.denied = grant_table(std::move(denied), plain_group, declaration);
    }
    resolved.allowed = grant_table(std::move(allowed), std::move(plain_group), declaration);
    return resolved;
}

veneer::AccessAuthority build_access_authority(PermissionCatalogue catalogue,
                                               std::string_view remote_host) {
    // The catalogue serves the resolution first, then goes to the authority together with the four
    // resolved parts.
    auto resolved = resolve_grants(catalogue, grant_declaration(remote_host));
    return veneer::AccessAuthority(catalogue, std::move(resolved.allowed),
                                   std::move(resolved.denied), std::move(resolved.command_scopes),
                                   std::move(resolved.global_scopes));
}

}  // namespace ostrel
