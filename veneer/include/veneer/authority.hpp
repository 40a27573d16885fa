// The access authority: decides for every "plugin:" bridge call whether a grant admits it, and
// hands commands the scope data that applies to them. Also the grant records it is built from
// (label and origin patterns, command grants, grant tables, scope lists) and the opener
// plugin's reading of its global scope. Built once; afterwards only the scope caches change,
// each under a lock of its own. Deciding a call allocates nothing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "veneer/acl.hpp"
#include "veneer/glob.hpp"
#include "veneer/result.hpp"
#include "veneer/url.hpp"
#include "veneer/url_pattern.hpp"

namespace veneer {

// Who makes a bridge call.
struct Caller {
    std::string_view webview_label;
    std::string_view window_label;
    const Url* page = nullptr;  // the main frame's address
    bool local = false;         // the page is served from the embedded assets
};

// A glob over a whole window or web-view label (glob.hpp); copies share the compiled form.
class LabelPattern {
  public:
    static Result<LabelPattern> compile(std::string_view text);

    bool matches(std::string_view label) const { return glob_->matches(label); }
    std::string_view text() const { return glob_->text(); }

    friend bool operator==(const LabelPattern& a, const LabelPattern& b) {
        return a.text() == b.text();
    }

  private:
    explicit LabelPattern(std::shared_ptr<const Glob> glob) : glob_(std::move(glob)) {}
    std::shared_ptr<const Glob> glob_;
};

// A URL pattern that a remote page's address must match, with the text it was compiled from.
// Text and compiled pattern live in one immutable object that copies share.
class RemoteOriginPattern {
  public:
    static Result<RemoteOriginPattern> compile(std::string_view text);

    std::string_view text() const { return compiled_->text; }
    const UrlPattern& compiled() const { return compiled_->pattern; }
    bool matches(const Url& page) const { return compiled_->pattern.matches(page); }

    friend bool operator==(const RemoteOriginPattern& a, const RemoteOriginPattern& b) {
        return a.text() == b.text();
    }

  private:
    struct Compiled {
        std::string text;
        UrlPattern pattern;
    };
    explicit RemoteOriginPattern(std::shared_ptr<const Compiled> compiled)
        : compiled_(std::move(compiled)) {}
    std::shared_ptr<const Compiled> compiled_;
};

// Where a call must come from: the local embedded page, or a remote page matching a pattern.
class CallerOrigin {
  public:
    static CallerOrigin local() { return CallerOrigin(std::nullopt); }
    static CallerOrigin remote(RemoteOriginPattern pattern) {
        return CallerOrigin(std::move(pattern));
    }

    bool is_local() const { return !remote_.has_value(); }
    const RemoteOriginPattern* remote_pattern() const { return remote_ ? &*remote_ : nullptr; }
    bool admits(const Caller& caller) const {
        if (!remote_) {
            return caller.local;
        }
        return !caller.local && caller.page != nullptr && remote_->matches(*caller.page);
    }

    friend bool operator==(const CallerOrigin&, const CallerOrigin&) = default;

  private:
    explicit CallerOrigin(std::optional<RemoteOriginPattern> remote) : remote_(std::move(remote)) {}
    std::optional<RemoteOriginPattern> remote_;
};

// One resolved permission to call one command.
struct CommandGrant {
    std::optional<std::uint64_t> scope_id;  // a key of the authority's command scopes
    std::vector<LabelPattern> window_patterns;
    std::vector<LabelPattern> webview_patterns;
    CallerOrigin origin;

    // The origin admits the caller, and its web view or its window matches a label pattern.
    bool passes(const Caller& caller) const;

    friend bool operator==(const CommandGrant&, const CommandGrant&) = default;
};

// Sorted map (byte order, exact look-up) from command key ("plugin:window|show") to the grants
// that allow it. Lists are spans over storage the table keeps, so keys may share one array.
class GrantTable {
  public:
    using GrantList = std::span<const CommandGrant>;
    struct Entry {
        std::string_view key;
        GrantList grants;
    };

    // Moves grants into storage the table keeps; the span stays valid as long as the table
    // (or a copy of it) lives, and may be given to insert for any number of keys.
    GrantList keep(std::vector<CommandGrant> grants);
    // Sets the list of a key. A list that does not lie in kept storage is kept as a copy.
    // Returns the list that the key had, if any; the stored key text stays.
    std::optional<GrantList> insert(std::string_view key, GrantList grants);
    void reserve(std::size_t keys, std::size_t key_bytes);

    std::optional<GrantList> find(std::string_view key) const;
    std::size_t size() const { return slots_.size(); }
    bool empty() const { return slots_.empty(); }
    Entry operator[](std::size_t index) const {
        return {key_of(slots_[index]), slots_[index].grants};
    }

    class Iterator {
      public:
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;
        Iterator() = default;
        Entry operator*() const { return (*table_)[index_]; }
        Iterator& operator++() {
            ++index_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++index_;
            return before;
        }
        friend bool operator==(const Iterator&, const Iterator&) = default;

      private:
        friend class GrantTable;
        Iterator(const GrantTable* table, std::size_t index) : table_(table), index_(index) {}
        const GrantTable* table_ = nullptr;
        std::size_t index_ = 0;
    };
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, slots_.size()}; }

  private:
    // Keys live in one buffer; slots refer to them by offset so that moves keep them valid.
    struct Slot {
        std::uint32_t key_offset;
        std::uint32_t key_size;
        GrantList grants;
    };
    std::string_view key_of(const Slot& slot) const {
        return std::string_view(keys_).substr(slot.key_offset, slot.key_size);
    }

    std::string keys_;
    std::vector<Slot> slots_;
    std::vector<std::shared_ptr<const std::vector<CommandGrant>>> storage_;
};

// Scope objects that a scope allows and denies, in order.
struct ScopeLists {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;

    friend bool operator==(const ScopeLists&, const ScopeLists&) = default;
};

using CommandScopes = std::map<std::uint64_t, ScopeLists>;
using GlobalScopes = std::map<std::string, ScopeLists, std::less<>>;  // by plugin name

// A grant declaration as an application writes it: where calls may come from and which
// permissions of the catalogue (manifest key and identifier) they may use.
struct PermissionReference {
    std::string manifest;
    std::string identifier;
};
struct CapabilityGrant {
    std::vector<std::string> window_patterns;
    std::vector<std::string> webview_patterns;
    bool local = false;                        // calls from the embedded pages
    std::vector<std::string> remote_patterns;  // URL patterns of remote pages
    std::vector<PermissionReference> permissions;
};

// Scope values converted once per kind (and name) and kept for later requests. Conversion runs
// under the cache's lock, so a converter must not ask the same cache again.
class ScopeCache {
  public:
    ScopeCache() = default;
    // Moving is for building only, before any other thread can reach the cache.
    ScopeCache(ScopeCache&& other) noexcept : values_(std::move(other.values_)) {}
    ScopeCache& operator=(ScopeCache&& other) noexcept {
        values_ = std::move(other.values_);
        return *this;
    }

    // convert: () -> Result<T>. Failures are not kept, so a later request tries again.
    template <class T, class Convert>
    Result<std::shared_ptr<const T>> get(std::string_view name, Convert&& convert) const {
        const std::lock_guard guard(lock_);
        auto& of_kind = values_[std::type_index(typeid(T))];
        if (const auto kept = of_kind.find(name); kept != of_kind.end()) {
            return std::static_pointer_cast<const T>(kept->second);
        }
        Result<T> converted = convert();
        if (!converted) {
            return converted.error();
        }
        auto value = std::make_shared<const T>(std::move(converted).value());
        of_kind.emplace(std::string(name), value);
        return value;
    }

    std::size_t size() const {
        const std::lock_guard guard(lock_);
        std::size_t count = 0;
        for (const auto& [kind, values] : values_) {
            count += values.size();
        }
        return count;
    }

  private:
    mutable std::mutex lock_;
    mutable std::map<std::type_index,
                     std::map<std::string, std::shared_ptr<const void>, std::less<>>>
        values_;
};

// The outcome of checking one call: whether it is admitted and, lazily, the scope ids of the
// grants that passed. Refers to the authority's grants and to the caller's texts.
class Admission {
  public:
    bool admitted() const { return admitted_; }
    explicit operator bool() const { return admitted_; }

    // f(std::uint64_t) for each passing grant that names a command scope, in grant order.
    template <class F>
    void for_each_scope_id(F&& f) const {
        if (!admitted_) {
            return;
        }
        for (const CommandGrant& grant : grants_) {
            if (grant.scope_id && grant.passes(caller_)) {
                f(*grant.scope_id);
            }
        }
    }

  private:
    friend class AccessAuthority;
    Admission() = default;
    Admission(GrantTable::GrantList grants, const Caller& caller)
        : grants_(grants), caller_(caller), admitted_(true) {}

    GrantTable::GrantList grants_;
    Caller caller_;
    bool admitted_ = false;
};

class AccessAuthority {
  public:
    AccessAuthority() = default;  // no grants: admits nothing
    explicit AccessAuthority(PermissionCatalogue catalogue) : catalogue_(catalogue) {}
    AccessAuthority(PermissionCatalogue catalogue, GrantTable allowed_table,
                    GrantTable denied_table, CommandScopes command_scopes,
                    GlobalScopes global_scopes);
    AccessAuthority(AccessAuthority&&) noexcept = default;
    AccessAuthority& operator=(AccessAuthority&&) noexcept = default;
    AccessAuthority(const AccessAuthority&) = delete;
    AccessAuthority& operator=(const AccessAuthority&) = delete;

    const PermissionCatalogue& catalogue() const { return catalogue_; }
    const GrantTable& allowed_table() const { return allowed_table_; }
    const GrantTable& denied_table() const { return denied_table_; }
    const CommandScopes& command_scopes() const { return command_scopes_; }
    const GlobalScopes& global_scopes() const { return global_scopes_; }
    std::size_t command_scope_caches() const { return command_scope_cache_.size(); }
    const ScopeCache& global_scope_cache() const { return global_scope_cache_; }

    // Admitted when a grant of the allowed table passes and no grant of the denied table does.
    Admission admit(std::string_view command_key, const Caller& caller) const;
    bool admits(std::string_view command_key, const Caller& caller) const {
        return admit(command_key, caller).admitted();
    }

    // A plugin's global scope (empty lists when it has none), converted by
    // convert(const ScopeLists&) -> Result<T> on the first request for this plugin and T.
    template <class T, class Convert>
    Result<std::shared_ptr<const T>> global_scope(std::string_view plugin,
                                                  Convert&& convert) const {
        return global_scope_cache_.get<T>(plugin, [&]() -> Result<T> {
            static const ScopeLists none;
            const auto found = global_scopes_.find(plugin);
            return convert(found == global_scopes_.end() ? none : found->second);
        });
    }

    // The command scope of a scope id (from Admission::for_each_scope_id), converted likewise.
    template <class T, class Convert>
    Result<std::shared_ptr<const T>> command_scope(std::uint64_t scope_id,
                                                   Convert&& convert) const {
        const auto lists = command_scopes_.find(scope_id);
        const auto cache = command_scope_cache_.find(scope_id);
        if (lists == command_scopes_.end() || cache == command_scope_cache_.end()) {
            return make_error("no command scope with id " + std::to_string(scope_id));
        }
        return cache->second.get<T>("", [&]() -> Result<T> { return convert(lists->second); });
    }

  private:
    PermissionCatalogue catalogue_;
    GrantTable allowed_table_;
    GrantTable denied_table_;
    CommandScopes command_scopes_;
    GlobalScopes global_scopes_;
    std::map<std::uint64_t, ScopeCache> command_scope_cache_;
    ScopeCache global_scope_cache_;
};

// The opener plugin's global scope: each scope object's "url" string as a glob over the whole
// address. An address may be opened when an allow glob matches it and no deny glob does.
struct OpenerScope {
    std::vector<Glob> allow;
    std::vector<Glob> deny;

    static Result<OpenerScope> read(const ScopeLists& lists);
    bool allows(std::string_view address) const;
};

inline constexpr std::string_view opener_plugin = "opener";

// The opener's scope, read once and then kept by the authority's global scope cache.
Result<std::shared_ptr<const OpenerScope>> opener_scope(const AccessAuthority& authority);
// Whether the opener may hand `address` to the system; false too when its scope is unreadable.
bool opener_allows(const AccessAuthority& authority, std::string_view address);

}  // namespace veneer
