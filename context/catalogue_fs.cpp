// The file-system plugin: its 27 commands by the identifier rule (two allow entries widened),
// the fixed command-list and empty entries, and the scope entries and groups that every base
// directory gets by the rules of the two tables below.
#include <algorithm>
#include <array>
#include <cstddef>
#include <stdexcept>
#include <string_view>

#include "permission_rules.hpp"

namespace ostrel::catalogue_parts {
namespace {

using permission_rules::all_defined;
using permission_rules::allowing;
using permission_rules::capitals;
using permission_rules::carrying_nothing;
using permission_rules::grouping;
using permission_rules::in_key_order;
using permission_rules::joined;
using permission_rules::rule_entries;
using permission_rules::scoping;
using permission_rules::texts_of;
using std::string_view;
using veneer::Keyed;
using veneer::Names;
using veneer::PermissionEntry;
using veneer::PermissionGroup;
using veneer::ScopeObject;

// ---- Command entries ---------------------------------------------------------------------------

constexpr auto fs_commands = std::to_array<string_view>({
    "copy_file",
    "create",
    "exists",
    "fstat",
    "ftruncate",
    "lstat",
    "mkdir",
    "open",
    "read",
    "read_dir",
    "read_file",
    "read_text_file",
    "read_text_file_lines",
    "read_text_file_lines_next",
    "remove",
    "rename",
    "seek",
    "size",
    "start_accessing_security_scoped_resource",
    "stat",
    "stop_accessing_security_scoped_resource",
    "truncate",
    "unwatch",
    "watch",
    "write",
    "write_file",
    "write_text_file",
});

// Two allow entries allow more than their own command; their deny twins keep the rule.
constexpr auto read_text_file_lines_allows = std::to_array<string_view>({
    "read_text_file_lines",
    "read_text_file_lines_next",
});
// The list replaces the rule's single command, so it must name write_file itself as well as open
// and write. deny-write-file still names only write_file.
constexpr auto write_file_allows = std::to_array<string_view>({
    "write_file",
    "open",
    "write",
});

// Pairs an entry identifier with the full command list its allow entry gets in place of the rule's
// default.
struct WidenedEntry {
    string_view identifier;
    Names allowed_commands;
};

constexpr auto widened_allow_entries = std::to_array<WidenedEntry>({
    {"allow-read-text-file-lines", read_text_file_lines_allows},
    {"allow-write-file", write_file_allows},
});

// Starts from the two entries per command that the rule makes, which is 54 here. It then
// overwrites allowed_commands on each widened entry. Throwing during this constant initialization
// makes compilation fail, so a misspelt identifier cannot pass silently.
constexpr auto command_entries = [] {
    auto entries = rule_entries<fs_commands>;
    for (const WidenedEntry& widened : widened_allow_entries) {
        // A linear search is enough here, because it runs once and only at compile time.
        auto* entry = std::find_if(entries.begin(), entries.end(), [&](const auto& keyed) {
            return keyed.key == widened.identifier;
        });
        if (entry == entries.end()) {
            throw std::logic_error("a widened allow entry names no command entry");
        }
        // The widened list is assigned, not appended. This is why each list above starts with the
        // entry's own command.
        entry->value.allowed_commands = widened.allowed_commands;
    }
    return entries;
}();

// ---- Command-list entries (stored order, not sorted) and empty entries -------------------------

constexpr auto read_all = std::to_array<string_view>({
    "read_dir",
    "read_file",
    "read",
    "open",
    "read_text_file",
    "read_text_file_lines",
    "read_text_file_lines_next",
    "seek",
    "stat",
    "lstat",
    "fstat",
    "exists",
    "watch",
    "unwatch",
});
// read_dirs equals read_meta without size.
constexpr auto read_dirs = std::to_array<string_view>({
    "read_dir",
    "stat",
    "lstat",
    "fstat",
    "exists",
});
// read_files is read_all without read_dir, watch and unwatch.
constexpr auto read_files = std::to_array<string_view>({
    "read_file",
    "read",
    "open",
    "read_text_file",
    "read_text_file_lines",
    "read_text_file_lines_next",
    "seek",
    "stat",
    "lstat",
    "fstat",
    "exists",
});
// read_meta is the only read list that includes size. read_all does not include it.
constexpr auto read_meta = std::to_array<string_view>({
    "read_dir",
    "stat",
    "lstat",
    "fstat",
    "exists",
    "size",
});
// write_all is write_files plus mkdir.
constexpr auto write_all = std::to_array<string_view>({
    "mkdir",
    "create",
    "copy_file",
    "remove",
    "rename",
    "truncate",
    "ftruncate",
    "write",
    "write_file",
    "write_text_file",
});
constexpr auto write_files = std::to_array<string_view>({
    "create",
    "copy_file",
    "remove",
    "rename",
    "truncate",
    "ftruncate",
    "write",
    "write_file",
    "write_text_file",
});
constexpr auto create_app_specific_dirs = std::to_array<string_view>({
    "mkdir",
});
constexpr auto read_app_specific_dirs_recursive = std::to_array<string_view>({
    "read_dir",
    "read_file",
    "read_text_file",
    "read_text_file_lines",
    "read_text_file_lines_next",
    "exists",
});

// Each key here allows its whole list. Key order is set later by in_key_order, while each list
// keeps its stored order.
constexpr auto command_list_entries = std::to_array<Keyed<PermissionEntry>>({
    allowing("read-all", read_all),
    allowing("read-dirs", read_dirs),
    allowing("read-files", read_files),
    allowing("read-meta", read_meta),
    allowing("write-all", write_all),
    allowing("write-files", write_files),
    allowing("create-app-specific-dirs", create_app_specific_dirs),
    allowing("read-app-specific-dirs-recursive", read_app_specific_dirs_recursive),
});

// These three entries allow nothing themselves. The two webview ones serve as members of the
// deny-default group below.
constexpr auto empty_entries = std::to_array<Keyed<PermissionEntry>>({
    carrying_nothing("scope"),
    carrying_nothing("deny-webview-data-linux"),
    carrying_nothing("deny-webview-data-windows"),
});

// ---- Base directories --------------------------------------------------------------------------

// Each word W names the base-directory variable "$" + W in capitals.
constexpr auto directory_words = std::to_array<string_view>({
    "appcache", "appconfig", "appdata", "applocaldata", "applog",   "audio",
    "cache",    "config",    "data",    "desktop",      "document", "download",
    "exe",      "font",      "home",    "localdata",    "log",      "picture",
    "public",   "resource",  "runtime", "temp",         "template", "video",
});

// The word "app" stands for the app's own directories, in this order.
constexpr auto app_directory_group = std::to_array<string_view>({
    "appconfig",
    "appdata",
    "applocaldata",
    "appcache",
    "applog",
});

struct Directory {
    string_view word;
    Names variables;  // the words of the base-directory variables it covers
};

// Builds the 24 one-variable directories in word order, then "app" last with its five variables.
// This gives 25 in all. Each single-variable Names views one element of the static directory_words
// array.
constexpr auto directories = [] {
    std::array<Directory, directory_words.size() + 1> all{};
    for (std::size_t i = 0; i < directory_words.size(); ++i) {
        all[i] = {directory_words[i], Names(&directory_words[i], 1)};
    }
    all.back() = {"app", app_directory_group};
    return all;
}();

// ---- The scope rule: three scope entries per directory -----------------------------------------

// "scope-W" + suffix allows, for each variable V of W, V followed by each ending.
struct ScopeRule {
    string_view suffix;
    Names endings;
};

constexpr auto folder_and_children = std::to_array<string_view>({"", "/*"});
constexpr auto folder_alone = std::to_array<string_view>({""});
constexpr auto folder_and_descendants = std::to_array<string_view>({"", "/**"});

// The enumerator values are used as indexes into scope_rules and into each directory's identifier
// block. They must therefore stay in the same order as scope_rules.
enum ScopeKind : std::size_t { folder, folder_index, folder_recursive };

constexpr auto scope_rules = std::to_array<ScopeRule>({
    {"", folder_and_children},
    {"-index", folder_alone},
    {"-recursive", folder_and_descendants},
});

// ---- The group rule: six groups per directory --------------------------------------------------

// "allow-W" + suffix holds the command-list entry, then the scope entry of W of the given kind.
struct GroupRule {
    string_view suffix;
    string_view command_list;
    ScopeKind scope;
};

// For example, "allow-home-meta" holds "read-meta" and then "scope-home-index".
// "allow-home-write-recursive" holds "write-all" and then "scope-home-recursive".
constexpr auto group_rules = std::to_array<GroupRule>({
    {"-meta", "read-meta", folder_index},
    {"-meta-recursive", "read-meta", folder_recursive},
    {"-read", "read-all", folder},
    {"-read-recursive", "read-all", folder_recursive},
    {"-write", "write-all", folder},
    {"-write-recursive", "write-all", folder_recursive},
});

constexpr auto deny_default_members = std::to_array<string_view>({
    "deny-webview-data-linux",
    "deny-webview-data-windows",
});

// This is the only group not derived from a directory. Its two members are the empty webview
// entries.
constexpr auto deny_default_group = std::to_array({
    grouping("deny-default", deny_default_members),
});

// ---- Derived texts and records -----------------------------------------------------------------

// Per directory: its scope identifiers in rule order, then its group identifiers in rule order.
constexpr std::size_t identifiers_per_directory = scope_rules.size() + group_rules.size();

// Writes nine texts per directory: the three scope identifiers, then the six group identifiers.
// That makes 225 in all. For example, "scope-" + "home" + "-index" gives "scope-home-index".
// scope_identifier and group_identifier depend on this exact layout.
struct DirectoryIdentifiers {
    template <class Out>
    static constexpr void write(Out& out) {
        for (const Directory& directory : directories) {
            for (const ScopeRule& rule : scope_rules) {
                out.add({"scope-", directory.word, rule.suffix});
            }
            for (const GroupRule& rule : group_rules) {
                out.add({"allow-", directory.word, rule.suffix});
            }
        }
    }
};

// Every path pattern, in the order of the scope entries' lists, directory by directory.
struct PathPatterns {
    template <class Out>
    static constexpr void write(Out& out) {
        // A one-variable directory gives 2 + 1 + 2 = 5 patterns and "app" gives 5 × 5 = 25. The
        // total is 24 × 5 + 25 = 145.
        for (const Directory& directory : directories) {
            for (const ScopeRule& rule : scope_rules) {
                for (string_view variable : directory.variables) {
                    for (string_view ending : rule.endings) {
                        out.add({"$", capitals(variable), ending});
                    }
                }
            }
        }
    }
};

constexpr auto& directory_identifiers = texts_of<DirectoryIdentifiers>;

// Indexes into the block of nine identifiers per directory. For example, "home" is directory 14,
// so folder_recursive is at 14 × 9 + 2 = 128, which is "scope-home-recursive".
constexpr std::string_view scope_identifier(std::size_t directory, ScopeKind kind) {
    return directory_identifiers[directory * identifiers_per_directory + kind];
}

// Skips the three scope identifiers of the block. For example, "app" is directory 24, so rule 3
// ("-read-recursive") is at 24 × 9 + 3 + 3 = 222, which is "allow-app-read-recursive".
constexpr std::string_view group_identifier(std::size_t directory, std::size_t rule) {
    return directory_identifiers[directory * identifiers_per_directory + scope_rules.size() + rule];
}

// Wraps each of the 145 patterns as a scope object of kind "path", in pattern order.
constexpr auto path_objects = [] {
    constexpr auto& patterns = texts_of<PathPatterns>;
    std::array<ScopeObject, patterns.size()> objects{};
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        objects[i] = {"path", patterns[i]};
    }
    return objects;
}();

// Visits directories and rules in the same order as PathPatterns, so each entry's slice of
// path_objects starts at next_object. Reordering either loop alone would give entries the wrong
// paths.
constexpr auto scope_entries = [] {
    std::array<Keyed<PermissionEntry>, directories.size() * scope_rules.size()> entries{};
    std::size_t next_object = 0;
    for (std::size_t d = 0; d < directories.size(); ++d) {
        for (std::size_t kind = 0; kind < scope_rules.size(); ++kind) {
            // The slice length is the number of variables times the number of endings. For
            // example, "app" with "-recursive" takes 5 × 2 = 10 objects, while "home" with
            // "-index" takes 1.
            const std::size_t count =
                directories[d].variables.size() * scope_rules[kind].endings.size();
            entries[d * scope_rules.size() + kind] =
                scoping(scope_identifier(d, ScopeKind(kind)),
                        std::span(path_objects).subspan(next_object, count));
            next_object += count;
        }
    }
    return entries;
}();

constexpr auto directory_group_members = [] {
    // Holds two members per group, the command-list key followed by the scope identifier. That is
    // 25 × 6 × 2 = 300 names.
    std::array<string_view, directories.size() * group_rules.size() * 2> members{};
    auto out = members.begin();
    for (std::size_t d = 0; d < directories.size(); ++d) {
        for (const GroupRule& rule : group_rules) {
            *out++ = rule.command_list;
            *out++ = scope_identifier(d, rule.scope);
        }
    }
    return members;
}();

constexpr auto directory_groups = [] {
    std::array<Keyed<PermissionGroup>, directories.size() * group_rules.size()> groups{};
    for (std::size_t d = 0; d < directories.size(); ++d) {
        for (std::size_t rule = 0; rule < group_rules.size(); ++rule) {
            const std::size_t index = d * group_rules.size() + rule;
            // Group index maps to members 2 × index and 2 × index + 1. The Names view points into
            // the static directory_group_members array.
            groups[index] =
                grouping(group_identifier(d, rule), Names(&directory_group_members[2 * index], 2));
        }
    }
    return groups;
}();

// The set holds two command-list entries and the deny-default group. No scope entry is among its
// members.
constexpr auto fs_default_set = std::to_array<string_view>({
    "create-app-specific-dirs",
    "read-app-specific-dirs-recursive",
    "deny-default",
});

}  // namespace

// 140 entries are 54 command entries, 8 command-list entries, 3 empty entries and 75 scope
// entries. 151 groups are 25 × 6 directory groups plus deny-default.
extern constexpr ManifestParts<140, 3, 151> fs{
    in_key_order(joined(command_entries, command_list_entries, empty_entries, scope_entries)),
    fs_default_set,
    in_key_order(joined(directory_groups, deny_default_group)),
};

// Groups are passed too, because "deny-default" among the default members is a group, not an
// entry.
static_assert(all_defined(fs.default_members, fs.entries, fs.groups));
// Checks that every directory-group member resolves to an entry. This catches a command-list key
// that differs from its group rule.
static_assert(all_defined(directory_group_members, fs.entries));
static_assert(all_defined(deny_default_members, fs.entries));

}  // namespace ostrel::catalogue_parts
