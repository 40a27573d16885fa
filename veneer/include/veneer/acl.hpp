// The permission catalogue's records: manifests of named permissions and groups per command
// family. Every map is an immutable sorted view over static storage: keys in byte order, exact
// and case-sensitive look-up. Building the catalogue therefore costs no allocation.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string_view>

namespace veneer {

// A scope object: a JSON object with exactly one string member, such as {"url": "https://*"}.
struct ScopeObject {
    std::string_view member;
    std::string_view value;

    nlohmann::json to_json() const;
    friend constexpr bool operator==(const ScopeObject&, const ScopeObject&) = default;
};

template <class V>
struct Keyed {
    std::string_view key;
    V value;
};

// Immutable map over a span of entries already sorted by key (byte order, no duplicates).
template <class V>
class StaticMap {
  public:
    using value_type = Keyed<V>;

    constexpr StaticMap() = default;
    constexpr explicit StaticMap(std::span<const Keyed<V>> sorted) : items_(sorted) {}

    constexpr const V* find(std::string_view key) const {
        std::size_t low = 0;
        std::size_t high = items_.size();
        while (low < high) {
            const std::size_t mid = low + (high - low) / 2;
            const int order = items_[mid].key.compare(key);
            if (order == 0) {
                return &items_[mid].value;
            }
            if (order < 0) {
                low = mid + 1;
            } else {
                high = mid;
            }
        }
        return nullptr;
    }

    constexpr std::size_t size() const { return items_.size(); }
    constexpr bool empty() const { return items_.empty(); }
    constexpr auto begin() const { return items_.begin(); }
    constexpr auto end() const { return items_.end(); }
    constexpr const Keyed<V>& operator[](std::size_t index) const { return items_[index]; }

  private:
    std::span<const Keyed<V>> items_;
};

using Names = std::span<const std::string_view>;

struct PermissionEntry {
    std::string_view identifier;
    Names allowed_commands;
    Names denied_commands;
    std::optional<std::string_view> description;
    std::optional<std::span<const ScopeObject>> allow_scope;
    std::optional<std::span<const ScopeObject>> deny_scope;
    std::optional<std::span<const std::uint8_t>> platforms;
    std::optional<std::uint64_t> version;
};

struct PermissionGroup {
    std::string_view identifier;
    std::string_view description;
    Names members;
};

struct PluginManifest {
    std::optional<PermissionGroup> default_group;
    std::optional<std::string_view> scope_schema;  // JSON text; absent in every manifest here
    StaticMap<PermissionEntry> entries;
    StaticMap<PermissionGroup> groups;
};

// Manifest key ("core", "core:app", ..., "opener") to manifest.
using PermissionCatalogue = StaticMap<PluginManifest>;

}  // namespace veneer
