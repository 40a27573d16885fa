// Compile-time tools for writing the permission catalogue as static data: texts derived from
// tables and packed into static character arrays, entries made by the identifier rule, key-order
// sorting, and the stored parts of each manifest, which the family sources define and
// catalogue.cpp assembles. Nothing here runs at start-up.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>

#include "veneer/acl.hpp"

namespace ostrel::permission_rules {

using veneer::Keyed;
using veneer::Names;
using veneer::PermissionEntry;
using veneer::PermissionGroup;
using veneer::ScopeObject;

// ---- Derived texts -----------------------------------------------------------------------------

enum class Spelling { as_written, hyphens, capitals };

// One piece of a derived text, spelled as written, with "_" turned into "-", or in capitals.
struct Piece {
    std::string_view text;
    Spelling spelling = Spelling::as_written;

    constexpr Piece(const char* written) : text(written) {}
    constexpr Piece(std::string_view written, Spelling how = Spelling::as_written)
        : text(written), spelling(how) {}

    constexpr char at(std::size_t index) const {
        const char c = text[index];
        if (spelling == Spelling::hyphens && c == '_') {
            return '-';
        }
        if (spelling == Spelling::capitals && c >= 'a' && c <= 'z') {
            return static_cast<char>(c - 'a' + 'A');
        }
        return c;
    }
};

constexpr Piece hyphens(std::string_view text) {
    return {text, Spelling::hyphens};
}
constexpr Piece capitals(std::string_view text) {
    return {text, Spelling::capitals};
}

// A text generator is a type with `template <class Out> static constexpr void write(Out& out)`
// that calls out.add({pieces...}) once per text. It runs twice at compile time: once to measure,
// once to fill a character array of exactly the measured size.
struct TextMeasure {
    std::size_t chars = 0;
    std::size_t texts = 0;

    constexpr void add(std::initializer_list<Piece> pieces) {
        for (const Piece& piece : pieces) {
            chars += piece.text.size();
        }
        ++texts;
    }
};

template <std::size_t CharCount, std::size_t TextCount>
struct PackedTexts {
    std::array<char, CharCount> chars{};
    std::array<std::size_t, TextCount + 1> starts{};  // text i is chars[starts[i], starts[i + 1])
    std::size_t written = 0;

    constexpr void add(std::initializer_list<Piece> pieces) {
        std::size_t end = starts[written];
        for (const Piece& piece : pieces) {
            for (std::size_t i = 0; i < piece.text.size(); ++i) {
                chars[end++] = piece.at(i);
            }
        }
        starts[++written] = end;
    }
};

template <class Generator>
inline constexpr TextMeasure measure_of = [] {
    TextMeasure measure;
    Generator::write(measure);
    return measure;
}();

template <class Generator>
inline constexpr auto packed_texts_of = [] {
    PackedTexts<measure_of<Generator>.chars, measure_of<Generator>.texts> packed;
    Generator::write(packed);
    return packed;
}();

// The texts a generator writes, in the order written, as views into static storage.
template <class Generator>
inline constexpr auto texts_of = [] {
    constexpr auto& packed = packed_texts_of<Generator>;
    std::array<std::string_view, measure_of<Generator>.texts> views{};
    for (std::size_t i = 0; i < views.size(); ++i) {
        views[i] = std::string_view(packed.chars.data() + packed.starts[i],
                                    packed.starts[i + 1] - packed.starts[i]);
    }
    return views;
}();

// ---- Entries, groups and key order -------------------------------------------------------------

// An entry with both command lists empty and every optional field absent.
constexpr Keyed<PermissionEntry> carrying_nothing(std::string_view identifier) {
    PermissionEntry entry{};
    entry.identifier = identifier;
    return {identifier, entry};
}

constexpr Keyed<PermissionEntry> allowing(std::string_view identifier, Names commands) {
    Keyed<PermissionEntry> keyed = carrying_nothing(identifier);
    keyed.value.allowed_commands = commands;
    return keyed;
}

constexpr Keyed<PermissionEntry> denying(std::string_view identifier, Names commands) {
    Keyed<PermissionEntry> keyed = carrying_nothing(identifier);
    keyed.value.denied_commands = commands;
    return keyed;
}

// An entry with no command that contributes only path or address objects.
constexpr Keyed<PermissionEntry> scoping(std::string_view identifier,
                                         std::span<const ScopeObject> objects) {
    Keyed<PermissionEntry> keyed = carrying_nothing(identifier);
    keyed.value.allow_scope = objects;
    return keyed;
}

constexpr Keyed<PermissionGroup> grouping(std::string_view identifier, Names members) {
    return {identifier, PermissionGroup{identifier, {}, members}};
}

// What a StaticMap needs: keys strictly ascending in byte order, so also no duplicates.
template <class V>
constexpr bool strictly_ascending(std::span<const Keyed<V>> items) {
    return std::adjacent_find(items.begin(), items.end(), [](const auto& a, const auto& b) {
               return a.key >= b.key;
           }) == items.end();
}

// The items in key order; a key given twice stops the compilation.
template <class V, std::size_t N>
constexpr std::array<Keyed<V>, N> in_key_order(std::array<Keyed<V>, N> items) {
    std::sort(items.begin(), items.end(),
              [](const Keyed<V>& a, const Keyed<V>& b) { return a.key < b.key; });
    if (!strictly_ascending<V>(items)) {
        throw std::logic_error("two permissions of one manifest share an identifier");
    }
    return items;
}

template <class T, std::size_t... N>
constexpr std::array<T, (N + ...)> joined(const std::array<T, N>&... parts) {
    std::array<T, (N + ...)> all{};
    auto out = all.begin();
    ((out = std::copy(parts.begin(), parts.end(), out)), ...);
    return all;
}

// ---- The identifier rule -----------------------------------------------------------------------

// "allow-" and "deny-" followed by each command with "_" turned into "-": all allow identifiers
// in command order, then all deny identifiers.
template <const auto& Commands>
struct RuleIdentifiers {
    template <class Out>
    static constexpr void write(Out& out) {
        for (std::string_view command : Commands) {
            out.add({"allow-", hyphens(command)});
        }
        for (std::string_view command : Commands) {
            out.add({"deny-", hyphens(command)});
        }
    }
};

// One allow entry and one deny entry per command, each naming that command alone, in key order.
template <const auto& Commands>
inline constexpr auto rule_entries = [] {
    constexpr auto& identifiers = texts_of<RuleIdentifiers<Commands>>;
    constexpr std::size_t count = std::size(Commands);
    std::array<Keyed<PermissionEntry>, 2 * count> entries{};
    for (std::size_t i = 0; i < count; ++i) {
        const Names command(&Commands[i], 1);
        entries[i] = allowing(identifiers[i], command);
        entries[count + i] = denying(identifiers[count + i], command);
    }
    return in_key_order(entries);
}();

// True when every member names an entry or a group of the manifest.
template <std::size_t E, std::size_t G = 0>
constexpr bool all_defined(Names members, const std::array<Keyed<PermissionEntry>, E>& entries,
                           const std::array<Keyed<PermissionGroup>, G>& groups = {}) {
    return std::all_of(members.begin(), members.end(), [&](std::string_view member) {
        const auto named = [member](const auto& item) { return item.key == member; };
        return std::any_of(entries.begin(), entries.end(), named) ||
               std::any_of(groups.begin(), groups.end(), named);
    });
}

// ---- Stored parts of a manifest ----------------------------------------------------------------

// Entries and groups in key order, and the default set's members in stored order.
template <std::size_t EntryCount, std::size_t MemberCount, std::size_t GroupCount = 0>
struct ManifestParts {
    std::array<Keyed<PermissionEntry>, EntryCount> entries;
    std::array<std::string_view, MemberCount> default_members;
    std::array<Keyed<PermissionGroup>, GroupCount> groups{};
};

// Reads only the addresses and sizes of the parts, so it needs no more than their declaration.
template <std::size_t E, std::size_t M, std::size_t G>
constexpr veneer::PluginManifest assembled(const ManifestParts<E, M, G>& parts) {
    veneer::PluginManifest manifest{};
    manifest.default_group = PermissionGroup{"default", {}, parts.default_members};
    manifest.entries = veneer::StaticMap<PermissionEntry>(parts.entries);
    manifest.groups = veneer::StaticMap<PermissionGroup>(parts.groups);
    return manifest;
}

}  // namespace ostrel::permission_rules

// The parts each family source defines. Their sizes are part of the type, so a definition that
// disagrees with its declaration here does not compile.
namespace ostrel::catalogue_parts {

using permission_rules::ManifestParts;

extern const ManifestParts<0, 9> core;
extern const ManifestParts<30, 8> core_app;
extern const ManifestParts<8, 4> core_event;
extern const ManifestParts<10, 5> core_image;
extern const ManifestParts<44, 22> core_menu;
extern const ManifestParts<16, 8> core_path;
extern const ManifestParts<2, 1> core_resources;
extern const ManifestParts<24, 12> core_tray;
extern const ManifestParts<36, 4> core_webview;
extern const ManifestParts<156, 28> core_window;
extern const ManifestParts<10, 3> dialog;
extern const ManifestParts<140, 3, 151> fs;
extern const ManifestParts<2, 1> log;
extern const ManifestParts<7, 3> opener;

}  // namespace ostrel::catalogue_parts
