// The application's event bus: named events that pages and native code emit and listen to.
//
// A page listener belongs to the web view that registered it and names a callback that the
// page's bridge script keeps; the bus does not reach pages itself but answers each emit with the
// deliveries to make, which the caller hands to the web views. Native listeners are called
// during the emit, on the emitting thread, outside the bus's lock.
//
// Delivery rules: emit reaches every listener of the name, in the order they were registered;
// emit_to reaches only the listeners of the web view labelled as the target; a listener hears
// nothing emitted before it was registered or after it was removed. Safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace veneer {

using ListenerId = std::uint64_t;

// One event for one page listener: call the page's callback with `event`.
struct PageDelivery {
    std::string webview_label;
    std::uint64_t callback = 0;
    ListenerId listener = 0;
    nlohmann::json event;  // {"event": name, "id": listener, "payload": payload}
};

class EventBus {
  public:
    using NativeHandler = std::function<void(const nlohmann::json& event)>;

    ListenerId listen(std::string event, std::string webview_label, std::uint64_t callback);
    ListenerId listen_native(std::string event, NativeHandler handler);

    // Removes the listener `id` of `event` if `webview_label` registered it (a page cannot
    // remove another page's listeners); false when there was no such listener.
    bool unlisten(std::string_view event, ListenerId id, std::string_view webview_label);
    bool unlisten_native(ListenerId id);

    std::vector<PageDelivery> emit(std::string_view event, const nlohmann::json& payload);
    std::vector<PageDelivery> emit_to(std::string_view target, std::string_view event,
                                      const nlohmann::json& payload);

    // The page of the web view is gone (navigated away, closed): its listeners end.
    void forget_webview(std::string_view webview_label);
    // The page no longer knows the listener's callback.
    void forget_listener(ListenerId id);

    std::size_t listener_count() const;

  private:
    struct Listener {
        std::string event;
        std::string webview_label;  // empty for a native listener
        std::uint64_t callback = 0;
        NativeHandler native;
    };

    std::vector<PageDelivery> deliver(const std::string_view* target, std::string_view event,
                                      const nlohmann::json& payload);

    mutable std::mutex mutex_;
    std::map<ListenerId, Listener> listeners_;  // ids grow, so this is registration order
    ListenerId next_id_ = 1;
};

}  // namespace veneer
