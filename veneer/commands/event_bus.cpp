/*
 * Keeps every listener, both page and native, in one id-keyed map guarded by mutex_. Page
 * listeners match by event name and webview label, while native ones carry a handler that only
 * untargeted emits reach. deliver copies what it needs while holding the lock and calls native
 * handlers only after releasing it, so a handler may call back into the bus. Page deliveries are
 * returned for the caller to send.
 */
#include "event_bus.hpp"

#include <utility>

namespace veneer {

ListenerId EventBus::listen(std::string event, std::string webview_label, std::uint64_t callback) {
    std::lock_guard lock(mutex_);
    // One counter serves both kinds of listener, so ids rise with each registration.
    const ListenerId id = next_id_++;
    listeners_.emplace(id, Listener{std::move(event), std::move(webview_label), callback, {}});
    return id;
}

ListenerId EventBus::listen_native(std::string event, NativeHandler handler) {
    std::lock_guard lock(mutex_);
    const ListenerId id = next_id_++;
    listeners_.emplace(id, Listener{std::move(event), {}, 0, std::move(handler)});
    return id;
}

bool EventBus::unlisten(std::string_view event, ListenerId id, std::string_view webview_label) {
    std::lock_guard lock(mutex_);
    const auto found = listeners_.find(id);
    // The event and the label must both match, and native listeners cannot be removed this way, so
    // a page removes only its own listeners; otherwise false is returned.
    if (found == listeners_.end() || found->second.native || found->second.event != event ||
        found->second.webview_label != webview_label)
        return false;
    listeners_.erase(found);
    return true;
}

bool EventBus::unlisten_native(ListenerId id) {
    // Declared before the lock, so it is destroyed after the lock_guard releases the mutex.
    NativeHandler released;  // dropped outside the lock: it may own anything
    std::lock_guard lock(mutex_);
    const auto found = listeners_.find(id);
    if (found == listeners_.end() || !found->second.native)
        return false;
    released = std::move(found->second.native);
    listeners_.erase(found);
    return true;
}

std::vector<PageDelivery> EventBus::emit(std::string_view event, const nlohmann::json& payload) {
    return deliver(nullptr, event, payload);
}

std::vector<PageDelivery> EventBus::emit_to(std::string_view target, std::string_view event,
                                            const nlohmann::json& payload) {
    return deliver(&target, event, payload);
}

std::vector<PageDelivery> EventBus::deliver(const std::string_view* target, std::string_view event,
                                            const nlohmann::json& payload) {
    std::vector<PageDelivery> pages;
    std::vector<std::pair<ListenerId, NativeHandler>> natives;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, listener] : listeners_) {
            if (listener.event != event)
                continue;
            if (listener.native) {
                // Targeted emits skip native listeners.
                if (target == nullptr)
                    natives.emplace_back(id, listener.native);
            } else if (target == nullptr || listener.webview_label == *target) {
                // The event object is left null here and filled in after the lock is released.
                pages.push_back({listener.webview_label, listener.callback, id, nullptr});
            }
        }
    }
    auto event_object = [&](ListenerId id) {
        // Each listener gets its own id in the object, for example
        // {"event":"x","id":3,"payload":...}.
        return nlohmann::json{{"event", event}, {"id", id}, {"payload", payload}};
    };
    for (PageDelivery& page : pages)
        page.event = event_object(page.listener);
    for (const auto& [id, handler] : natives)
        handler(event_object(id));
    return pages;
}

void EventBus::forget_webview(std::string_view webview_label) {
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [webview_label](const auto& entry) {
        // Native listeners survive, since they belong to no webview.
        return !entry.second.native && entry.second.webview_label == webview_label;
    });
}

void EventBus::forget_listener(ListenerId id) {
    std::lock_guard lock(mutex_);
    const auto found = listeners_.find(id);
    // Ids of native listeners are ignored here, so only unlisten_native removes those.
    if (found != listeners_.end() && !found->second.native)
        listeners_.erase(found);
}

std::size_t EventBus::listener_count() const {
    std::lock_guard lock(mutex_);
    // Counts page and native listeners together.
    return listeners_.size();
}

}  // namespace veneer
