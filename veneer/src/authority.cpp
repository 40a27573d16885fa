/*
 * Decides which callers may run which commands. Patterns compile once into shared immutable
 * objects, so copies of a grant share them. A GrantTable maps command keys to grant lists: its
 * slots are sorted by key, the key text is packed into one string, and the grant arrays live in
 * shared blocks that the table owns. admit allows a call only when some allowed grant passes and
 * no denied grant passes. The opener scope reads allow and deny lists of url globs.
 */
#include "veneer/authority.hpp"

#include <algorithm>
#include <functional>

namespace veneer {

Result<LabelPattern> LabelPattern::compile(std::string_view text) {
    auto glob = Glob::compile(text);
    if (!glob) {
        return glob.error();
    }
    return LabelPattern(std::make_shared<const Glob>(std::move(glob).value()));
}

Result<RemoteOriginPattern> RemoteOriginPattern::compile(std::string_view text) {
    auto pattern = UrlPattern::compile(text);
    if (!pattern) {
        return pattern.error();
    }
    return RemoteOriginPattern(
        std::make_shared<const Compiled>(Compiled{std::string(text), std::move(pattern).value()}));
}

// The origin check gates everything. After it passes, a match on either the webview label or the
// window label is enough.
bool CommandGrant::passes(const Caller& caller) const {
    if (!origin.admits(caller)) {
        return false;
    }
    const auto matches = [](const std::vector<LabelPattern>& patterns, std::string_view label) {
        return std::any_of(patterns.begin(), patterns.end(),
                           [label](const LabelPattern& pattern) { return pattern.matches(label); });
    };
    return matches(webview_patterns, caller.webview_label) ||
           matches(window_patterns, caller.window_label);
}

// Moves the grants into a shared block kept in storage_ and returns a list over that block. The
// list stays valid while the table holds the block, even when storage_ reallocates, since only the
// shared_ptrs move.
GrantTable::GrantList GrantTable::keep(std::vector<CommandGrant> grants) {
    auto kept = std::make_shared<const std::vector<CommandGrant>>(std::move(grants));
    const GrantList list(*kept);
    storage_.push_back(std::move(kept));
    return list;
}

std::optional<GrantTable::GrantList> GrantTable::insert(std::string_view key, GrantList grants) {
    const std::less<const CommandGrant*> before;
    // Checks whether the incoming list lies inside a block this table already owns. std::less
    // gives a total order on pointers even across unrelated arrays. A non-empty list from
    // elsewhere is copied into a new block, so stored lists only point into owned blocks.
    const bool in_storage = std::any_of(storage_.begin(), storage_.end(), [&](const auto& block) {
        const CommandGrant* first = block->data();
        const CommandGrant* last = first + block->size();
        return !before(grants.data(), first) && !before(last, grants.data() + grants.size());
    });
    if (!in_storage && !grants.empty()) {
        grants = keep(std::vector<CommandGrant>(grants.begin(), grants.end()));
    }

    const auto place = std::lower_bound(
        slots_.begin(), slots_.end(), key,
        [this](const Slot& slot, std::string_view wanted) { return key_of(slot) < wanted; });
    // An existing key has its grants replaced and its previous list returned. The old block stays
    // in storage_, so the returned list can still be read.
    if (place != slots_.end() && key_of(*place) == key) {
        return std::exchange(place->grants, grants);
    }
    // A new key's text is appended to keys_, and the slot records its offset and length there. The
    // slot is inserted at its sorted position so that find can binary search.
    const Slot slot{static_cast<std::uint32_t>(keys_.size()),
                    static_cast<std::uint32_t>(key.size()), grants};
    keys_ += key;
    slots_.insert(place, slot);
    return std::nullopt;
}

void GrantTable::reserve(std::size_t keys, std::size_t key_bytes) {
    slots_.reserve(keys);
    keys_.reserve(key_bytes);
}

std::optional<GrantTable::GrantList> GrantTable::find(std::string_view key) const {
    const auto place = std::lower_bound(
        slots_.begin(), slots_.end(), key,
        [this](const Slot& slot, std::string_view wanted) { return key_of(slot) < wanted; });
    if (place == slots_.end() || key_of(*place) != key) {
        return std::nullopt;
    }
    return place->grants;
}

AccessAuthority::AccessAuthority(PermissionCatalogue catalogue, GrantTable allowed_table,
                                 GrantTable denied_table, CommandScopes command_scopes,
                                 GlobalScopes global_scopes)
    : catalogue_(catalogue),
      allowed_table_(std::move(allowed_table)),
      denied_table_(std::move(denied_table)),
      command_scopes_(std::move(command_scopes)),
      global_scopes_(std::move(global_scopes)) {
    // Each command scope id gets an empty entry in command_scope_cache_ before the constructor
    // ends.
    for (const auto& [scope_id, lists] : command_scopes_) {
        command_scope_cache_.try_emplace(scope_id);
    }
}

Admission AccessAuthority::admit(std::string_view command_key, const Caller& caller) const {
    const auto passes = [&caller](const CommandGrant& grant) { return grant.passes(caller); };
    const auto allowed = allowed_table_.find(command_key);
    // An unknown command and a command whose allowed grants all fail are refused alike, with a
    // default Admission. The deny table is consulted only after an allow passes, and any passing
    // deny grant overrides it.
    if (!allowed || std::none_of(allowed->begin(), allowed->end(), passes)) {
        return Admission();
    }
    if (const auto denied = denied_table_.find(command_key);
        denied && std::any_of(denied->begin(), denied->end(), passes)) {
        return Admission();
    }
    // The admission carries the whole allowed list along with the caller, not just the grant that
    // passed.
    return Admission(*allowed, caller);
}

Result<OpenerScope> OpenerScope::read(const ScopeLists& lists) {
    const auto read_globs =
        [](const std::vector<nlohmann::json>& objects) -> Result<std::vector<Glob>> {
        std::vector<Glob> globs;
        globs.reserve(objects.size());
        for (const nlohmann::json& object : objects) {
            // Each entry must be an object with a string "url"; anything else, such as a bare
            // string, fails the whole scope, and the entry is dumped into the message. The first
            // glob that fails to compile also stops reading.
            const auto url = object.is_object() ? object.find("url") : object.end();
            if (!object.is_object() || url == object.end() || !url->is_string()) {
                return make_error("opener scope entry without a \"url\" string: " + object.dump());
            }
            auto glob = Glob::compile(url->get_ref<const std::string&>());
            if (!glob) {
                return glob.error();
            }
            globs.push_back(std::move(glob).value());
        }
        return globs;
    };
    auto allow = read_globs(lists.allow);
    if (!allow) {
        return allow.error();
    }
    auto deny = read_globs(lists.deny);
    if (!deny) {
        return deny.error();
    }
    return OpenerScope{std::move(allow).value(), std::move(deny).value()};
}

// An empty allow list admits nothing, so a scope with only deny entries refuses every address.
bool OpenerScope::allows(std::string_view address) const {
    const auto matches = [address](const Glob& glob) { return glob.matches(address); };
    return std::any_of(allow.begin(), allow.end(), matches) &&
           std::none_of(deny.begin(), deny.end(), matches);
}

Result<std::shared_ptr<const OpenerScope>> opener_scope(const AccessAuthority& authority) {
    return authority.global_scope<OpenerScope>(opener_plugin, &OpenerScope::read);
}

// A scope that fails to read refuses every address, so a malformed configuration keeps the opener
// closed.
bool opener_allows(const AccessAuthority& authority, std::string_view address) {
    const auto scope = opener_scope(authority);
    return scope && scope.value()->allows(address);
}

}  // namespace veneer
