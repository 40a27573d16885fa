// The "event" command family: pages listen to and emit events on the application's event bus.
// An event reaches a page as a call of the callback its bridge script keeps under the id the
// page gave to "listen"; a page that is replaced loses its listeners.
#include "args.hpp"
#include "builtin.hpp"
#include "page_watch.hpp"

namespace veneer {

namespace {

struct PendingDelivery {
    std::weak_ptr<EventBus> bus;
    ListenerId listener = 0;
};

// The page answers whether it still had the callback; a listener whose callback is gone ends.
void on_delivered(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingDelivery> pending(static_cast<PendingDelivery*>(data));
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    const bool received =
        value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value) == TRUE;
    if (value != nullptr)
        g_object_unref(value);
    if (error != nullptr)
        g_error_free(error);
    if (!received) {
        if (auto bus = pending->bus.lock())
            bus->forget_listener(pending->listener);
    }
}

// The event goes to the page as a JSON text inside a string literal, so nothing of it is ever
// read as code; the page parses it.
std::string delivery_script(const PageDelivery& delivery) {
    constexpr auto replace_invalid = nlohmann::json::error_handler_t::replace;
    const std::string event_text = delivery.event.dump(-1, ' ', true, replace_invalid);
    return "window.__VENEER__.runCallback(" + std::to_string(delivery.callback) + ", " +
           nlohmann::json(event_text).dump(-1, ' ', true, replace_invalid) + ")";
}

void deliver_now(AppCore& app, const std::weak_ptr<EventBus>& bus, const PageDelivery& delivery) {
    const auto window = app.find_window(delivery.webview_label);
    if (!window || !window->webview) {
        if (auto alive = bus.lock())
            alive->forget_listener(delivery.listener);
        return;
    }
    const std::string script = delivery_script(delivery);
    auto pending = std::make_unique<PendingDelivery>(PendingDelivery{bus, delivery.listener});
    webkit_web_view_evaluate_javascript(window->webview.get(), script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, on_delivered, pending.release());
}

}  // namespace

void deliver_events(AppCore& app, const std::shared_ptr<EventBus>& bus,
                    std::vector<PageDelivery> deliveries) {
    if (deliveries.empty())
        return;
    std::weak_ptr<EventBus> weak = bus;
    if (app.main_thread && !app.main_thread->is_current()) {
        app.main_thread->post([&app, weak, deliveries = std::move(deliveries)] {
            for (const PageDelivery& delivery : deliveries)
                deliver_now(app, weak, delivery);
        });
        return;
    }
    for (const PageDelivery& delivery : deliveries)
        deliver_now(app, weak, delivery);
}

namespace {

CommandHandler listen(std::shared_ptr<EventBus> bus) {
    return [bus](Invocation call) {
        ArgReader args(call.args());
        std::string event = args.required<std::string>("event");
        const auto handler = args.required<std::uint64_t>("handler");
        if (args.ok() && event.empty())
            args.fail("argument 'event' must not be empty");
        if (!args.ok()) {
            call.reject(args.error());
            return;
        }
        const std::string& label = call.caller().webview_label;
        const auto window = call.app().core().find_window(label);
        if (!window) {
            call.reject("no webview labelled \"" + label + "\"");
            return;
        }
        std::weak_ptr<EventBus> weak = bus;
        watch_page_replaced(*window, "event-listeners", [weak, label] {
            if (auto alive = weak.lock())
                alive->forget_webview(label);
        });
        call.resolve(bus->listen(std::move(event), label, handler));
    };
}

CommandHandler unlisten(std::shared_ptr<EventBus> bus) {
    return [bus](Invocation call) {
        ArgReader args(call.args());
        const std::string event = args.required<std::string>("event");
        const auto id = args.required<std::uint64_t>("eventId");
        if (!args.ok()) {
            call.reject(args.error());
            return;
        }
        // Removing a listener that is already gone leaves things as asked.
        bus->unlisten(event, id, call.caller().webview_label);
        call.resolve(nullptr);
    };
}

CommandHandler emit(std::shared_ptr<EventBus> bus, bool targeted) {
    return [bus, targeted](Invocation call) {
        ArgReader args(call.args());
        const std::string target = targeted ? args.required<std::string>("target") : "";
        const std::string event = args.required<std::string>("event");
        const nlohmann::json payload = args.any("payload");
        if (args.ok() && event.empty())
            args.fail("argument 'event' must not be empty");
        if (!args.ok()) {
            call.reject(args.error());
            return;
        }
        auto deliveries =
            targeted ? bus->emit_to(target, event, payload) : bus->emit(event, payload);
        deliver_events(call.app().core(), bus, std::move(deliveries));
        call.resolve(nullptr);
    };
}

}  // namespace

CommandTable event_commands(std::shared_ptr<EventBus> bus) {
    CommandTable table;
    table["listen"] = listen(bus);
    table["unlisten"] = unlisten(bus);
    table["emit"] = emit(bus, false);
    table["emit_to"] = emit(bus, true);
    return table;
}

}  // namespace veneer
