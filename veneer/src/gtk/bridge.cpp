// The page-to-native bridge. The shell's script world of the top frame posts {key, body} to the
// "veneer" handler, which exists in that world alone (see posted_message.hpp and
// scripts/bridge_shell.js); every answer goes back as the JSON text {"ok": true, "value": ...} or
// {"ok": false, "error": "..."}, which the bridge script turns into the promise's resolution or
// rejection.
#include <atomic>

#include "core.hpp"
#include "posted_message.hpp"

namespace veneer {

struct Reply {
    std::shared_ptr<MainThread> main_thread;
    WebKitScriptMessageReply* reply;  // one reference, released on the main thread
    JSCContext* context;              // one reference, likewise
    std::atomic<bool> settled{false};

    Reply(std::shared_ptr<MainThread> main, WebKitScriptMessageReply* r, JSCContext* c)
        : main_thread(std::move(main)),
          reply(webkit_script_message_reply_ref(r)),
          context(JSC_CONTEXT(g_object_ref(c))) {}
    Reply(const Reply&) = delete;

    ~Reply() {
        // A handler that dropped its invocation unanswered still settles the page's promise.
        auto release = [r = reply, c = context, answered = settled.load()] {
            if (!answered) {
                JSCValue* value =
                    jsc_value_new_string(c, R"({"ok":false,"error":"the command gave no answer"})");
                webkit_script_message_reply_return_value(r, value);
                g_object_unref(value);
            }
            webkit_script_message_reply_unref(r);
            g_object_unref(c);
        };
        if (main_thread->is_current()) {
            release();
        } else {
            main_thread->post(
                std::move(release));  // after the loop has ended, nothing is left to free
        }
    }
};

namespace {

// Settles the page's promise once; from another thread the answer travels to the main thread.
void send_reply(const std::shared_ptr<Reply>& reply, std::string payload) {
    if (reply->settled.exchange(true))
        return;
    auto deliver = [reply, payload = std::move(payload)] {
        JSCValue* value = jsc_value_new_string(reply->context, payload.c_str());
        webkit_script_message_reply_return_value(reply->reply, value);
        g_object_unref(value);
    };
    if (reply->main_thread->is_current()) {
        deliver();
    } else {
        reply->main_thread->post(std::move(deliver));
    }
}

std::string ok_payload(const nlohmann::json& value) {
    return nlohmann::json{{"ok", true}, {"value", value}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string error_payload(std::string_view message) {
    return nlohmann::json{{"ok", false}, {"error", message}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

CallerInfo caller_of(const WindowCore& window) {
    CallerInfo caller;
    caller.webview_label = window.label;
    caller.window_label = window.label;
    // The handler cannot see which frame posted; the page is the main frame's. Only the shell's
    // world of the top frame can post: frames have no such world, and the invoke key it holds is
    // checked on every message all the same.
    if (const char* uri = webkit_web_view_get_uri(window.webview.get())) {
        if (auto url = Url::parse(uri)) {
            caller.local = url->scheme() == "veneer";
            caller.page = std::move(url.value());
        }
    }
    return caller;
}

// Messages up to this size are decoded where they arrive: a hop to the decoder thread and back
// costs more than parsing them. Larger ones are decoded on that thread so that they never hold
// the window up.
constexpr std::size_t decode_on_arrival_size = 64 * 1024;

// A message between its arrival on the main thread and its routing there.
struct PendingMessage {
    AppCore* app;
    std::shared_ptr<Reply> reply;
    CallerInfo caller;  // taken when the message arrived
    gtk::PostedMessage posted;
    Result<InvokeMessage> message = make_error("not decoded");

    void decode() {
        message = decode_invoke_text(posted.view());
        if (message) {
            message->key = std::move(posted.key);
        }
        posted.text.reset();
    }
};

void route_decoded(PendingMessage& pending) {
    AppCore& app = *pending.app;
    if (!pending.message) {
        send_reply(pending.reply, error_payload(pending.message.error().message));
        return;
    }
    InvokeMessage& message = pending.message.value();
    const Route route = route_call(message, app.invoke_key, pending.caller.view(),
                                   app.context.authority, app.commands);
    if (route.handler == nullptr) {
        send_reply(pending.reply, error_payload(route.error));
        return;
    }
    (*route.handler)(Invocation(app.app, route.command, std::move(message.args),
                                std::move(pending.caller), std::move(pending.reply)));
}

// Runs on the decoder thread, one message at a time in arrival order.
void decode_message(gpointer data, gpointer) {
    std::shared_ptr<PendingMessage> pending(static_cast<PendingMessage*>(data));
    pending->decode();
    pending->app->main_thread->post([pending] {
        --pending->app->bridge_messages_decoding;
        route_decoded(*pending);
    });
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* raw_reply,
                    gpointer data) {
    auto& window = *static_cast<WindowCore*>(data);
    AppCore& app = *window.app;
    auto reply = std::make_shared<Reply>(app.main_thread, raw_reply, jsc_value_get_context(value));

    auto posted = gtk::read_posted_message(app.message_inspector, value, app.invoke_key);
    if (!posted) {
        send_reply(reply, error_payload(posted.error().message));
        return TRUE;
    }
    auto pending = std::make_unique<PendingMessage>(
        PendingMessage{&app, std::move(reply), caller_of(window), std::move(posted.value())});
    // A small message overtakes none still on the decoder thread: calls keep their order.
    if (pending->posted.view().size() <= decode_on_arrival_size &&
        app.bridge_messages_decoding == 0) {
        pending->decode();
        route_decoded(*pending);
        return TRUE;
    }
    ++app.bridge_messages_decoding;
    g_thread_pool_push(app.bridge_decoder.get(), pending.release(), nullptr);
    return TRUE;
}

}  // namespace

Invocation::Invocation(App& app, std::string command, nlohmann::json args, CallerInfo caller,
                       std::shared_ptr<Reply> reply)
    : app_(app),
      command_(std::move(command)),
      args_(std::move(args)),
      caller_(std::move(caller)),
      reply_(std::move(reply)) {}

void Invocation::resolve(nlohmann::json value) const {
    send_reply(reply_, ok_payload(value));
}

void Invocation::reject(std::string message) const {
    send_reply(reply_, error_payload(message));
}

namespace gtk {

void install_bridge(WindowCore& window) {
    AppCore& app = *window.app;
    if (!app.bridge_decoder) {
        // One thread keeps the messages in the order the pages sent them.
        app.bridge_decoder.reset(g_thread_pool_new(decode_message, nullptr, 1, FALSE, nullptr));
    }
    WebKitUserContentManager* manager = window.content_manager.get();
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "veneer",
                                                                           shell_world);
    window.signals.connect(manager, "script-message-with-reply-received::veneer", on_message,
                           &window);
}

}  // namespace gtk
}  // namespace veneer
