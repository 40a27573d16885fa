// The page-to-native bridge, on the window's side. The shell's web-process extension sends each
// call of the top page as a "veneer:call" message with this run's invoke key beside its JSON text
// (see wire.hpp and posted_message.hpp), and download notes as "veneer:note"; every answer goes
// back as the JSON text {"ok": true, "value": ...} or {"ok": false, "error": "..."}, which the
// bridge script turns into the promise's resolution or rejection.
#include <atomic>

#include "../posted_message.hpp"
#include "core.hpp"

namespace veneer {

struct Reply {
    std::shared_ptr<MainThread> main_thread;
    WebKitUserMessage* message;  // one reference, released on the main thread
    std::atomic<bool> settled{false};

    Reply(std::shared_ptr<MainThread> main, WebKitUserMessage* m)
        : main_thread(std::move(main)), message(WEBKIT_USER_MESSAGE(g_object_ref(m))) {}
    Reply(const Reply&) = delete;

    ~Reply() {
        // A handler that dropped its invocation unanswered still settles the page's promise.
        auto release = [m = message, answered = settled.load()] {
            if (!answered)
                answer(m, R"({"ok":false,"error":"the command gave no answer"})");
            g_object_unref(m);
        };
        if (main_thread->is_current()) {
            release();
        } else {
            main_thread->post(
                std::move(release));  // after the loop has ended, nothing is left to free
        }
    }

    // The answer's text goes to the page without another copy: the message keeps the string.
    static void answer(WebKitUserMessage* message, std::string payload) {
        auto text = std::make_unique<std::string>(std::move(payload));
        const std::string& kept = *text;
        GVariant* value = g_variant_new_from_data(
            G_VARIANT_TYPE_STRING, kept.c_str(), kept.size() + 1, TRUE,
            [](gpointer string) {
                std::unique_ptr<std::string>(static_cast<std::string*>(string));
            },
            text.release());
        webkit_user_message_send_reply(message,
                                       webkit_user_message_new(wire::answer_message, value));
    }
};

namespace {

// Settles the page's promise once; from another thread the answer travels to the main thread.
void send_reply(const std::shared_ptr<Reply>& reply, std::string payload) {
    if (reply->settled.exchange(true))
        return;
    auto deliver = [reply, payload = std::move(payload)]() mutable {
        Reply::answer(reply->message, std::move(payload));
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
    // Only the top frame's page has the bridge's native function (frames have none), and the
    // invoke key it sends is checked on every message all the same: the page is the main frame's.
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
    PostedCall posted;
    Result<InvokeMessage> message = make_error("not decoded");
    Route route = {};

    // Decodes the text and judges the call (key, grants, command). The key, the grants and the
    // command table do not change once the application runs, so this may run on the decoder
    // thread: a refused call's value, which may be millions of objects, is then dropped there
    // instead of on the window's thread.
    void decode_and_route() {
        message = decode_invoke_text(posted.text);
        posted.text = {};
        posted.body.reset();
        if (!message) {
            route.error = message.error().message;
            return;
        }
        message->key = std::move(posted.key);
        route = route_call(*message, app->invoke_key, caller.view(), app->context.authority,
                           app->commands);
        if (route.handler == nullptr)
            message = make_error(route.error);
    }
};

void run_routed(PendingMessage& pending) {
    if (pending.route.handler == nullptr) {
        send_reply(pending.reply, error_payload(pending.route.error));
        return;
    }
    (*pending.route.handler)(Invocation(pending.app->app, pending.route.command,
                                        std::move(pending.message->args), std::move(pending.caller),
                                        std::move(pending.reply)));
}

// Runs on the decoder thread, one message at a time in arrival order.
void decode_message(gpointer data, gpointer) {
    std::shared_ptr<PendingMessage> pending(static_cast<PendingMessage*>(data));
    pending->decode_and_route();
    pending->app->main_thread->post([pending] {
        auto& decoding = pending->app->bridge_messages_decoding;
        const auto document = decoding.find(pending->posted.document);
        if (--document->second == 0)
            decoding.erase(document);
        run_routed(*pending);
    });
}

void take_call(WindowCore& window, WebKitUserMessage* message) {
    AppCore& app = *window.app;
    auto reply = std::make_shared<Reply>(app.main_thread, message);
    auto posted = read_posted_call(webkit_user_message_get_parameters(message), app.invoke_key);
    if (!posted) {
        send_reply(reply, error_payload(posted.error().message));
        return;
    }
    auto pending = std::make_unique<PendingMessage>(
        PendingMessage{&app, std::move(reply), caller_of(window), std::move(posted.value())});
    // A small message overtakes none of its document's still on the decoder thread: a
    // document's calls keep their order, and a new page's need not wait for the last one's.
    if (pending->posted.text.size() <= decode_on_arrival_size &&
        !app.bridge_messages_decoding.contains(pending->posted.document)) {
        pending->decode_and_route();
        run_routed(*pending);
        return;
    }
    ++app.bridge_messages_decoding[pending->posted.document];
    g_thread_pool_push(app.bridge_decoder.get(), pending.release(), nullptr);
}

// Messages of the shell's web-process extension; any other is left unanswered, as the engine
// answers a message nobody takes.
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto& window = *static_cast<WindowCore*>(data);
    const char* name = webkit_user_message_get_name(message);
    if (g_strcmp0(name, wire::call_message) == 0) {
        take_call(window, message);
        return TRUE;
    }
    if (g_strcmp0(name, wire::note_message) == 0) {
        gtk::take_download_note(window, webkit_user_message_get_parameters(message));
        return TRUE;
    }
    return FALSE;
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
    window.signals.connect(window.webview.get(), "user-message-received", on_user_message, &window);
}

}  // namespace gtk
}  // namespace veneer
