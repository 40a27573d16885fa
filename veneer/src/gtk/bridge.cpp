// The page-to-native bridge, on the window's side. The shell's web-process extension sends each
// call of the top page as a "veneer:call" message with this run's invoke key beside its JSON text
// (see wire.hpp and posted_message.hpp), and download notes as "veneer:note"; every answer goes
// back as the JSON text {"ok": true, "value": ...} or {"ok": false, "error": "..."}, which the
// bridge script turns into the promise's resolution or rejection.
#include <atomic>

#include "../mapped_text.hpp"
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

// The caller is the document that made the call, by the address it had then, while it is the
// one the view shows: a call that arrives after the view went on to another origin is refused,
// whatever the view's address was when the call was made.
Result<CallerInfo> caller_of(const WindowCore& window, const std::string& address) {
    auto page = Url::parse(address);
    const char* shown = webkit_web_view_get_uri(window.webview.get());
    auto view = Url::parse(shown != nullptr ? shown : "");
    if (!page || !view || !same_origin(*page, *view))
        return make_error("the page has changed");
    CallerInfo caller;
    caller.webview_label = window.label;
    caller.window_label = window.label;
    caller.local = page->scheme() == "veneer";
    caller.page = std::move(page.value());
    return caller;
}

// A message between its arrival on the main thread and its routing there.
struct PendingMessage {
    AppCore* app;
    std::shared_ptr<Reply> reply;
    CallerInfo caller;
    PostedCall posted;
    DecodedCall decoded;

    // Reads the text, judges the call (grants, command) and builds its arguments. The grants and
    // the command table do not change once the application runs, so this may run on the decoder
    // thread, where a large text is mapped, read and let go without the window's thread touching
    // it.
    void decode_and_route() {
        MappedText mapped;
        std::string_view text = posted.text;
        if (posted.file) {
            auto map = MappedText::map(posted.file, posted.file_size);
            if (!map) {
                decoded.route.error = "invalid bridge message: " + map.error().message;
                return;
            }
            mapped = std::move(map.value());
            text = mapped.text();
        }
        decoded = decode_call(text, caller.view(), app->context.authority, app->commands);
        posted.text = {};
        posted.body.reset();
        posted.file = UniqueFd();
    }
};

// Work for the decoder thread, which runs it in the order it was pushed.
using DecoderJob = std::function<void()>;

void push_job(GThreadPool* pool, DecoderJob job) {
    g_thread_pool_push(pool, std::make_unique<DecoderJob>(std::move(job)).release(), nullptr);
}

void run_job(gpointer data, gpointer) {
    std::unique_ptr<DecoderJob> job(static_cast<DecoderJob*>(data));
    (*job)();
}

// A large call's arguments, let go on the decoder thread once the command is done with them:
// freeing a string of 160 MiB or a million values would hold the window's loop. Once the loop
// has ended, wherever their last holder lets them go.
std::shared_ptr<nlohmann::json> released_off_the_main_thread(AppCore& app, nlohmann::json value) {
    auto held = std::make_shared<nlohmann::json>(std::move(value));
    nlohmann::json* arguments = held.get();
    return std::shared_ptr<nlohmann::json>(arguments,
                                           [held = std::move(held), pool = app.bridge_decoder.get(),
                                            main = app.main_thread](nlohmann::json*) mutable {
                                               if (main->is_current() && main->running())
                                                   push_job(pool, [last = std::move(held)] {});
                                           });
}

void run_routed(PendingMessage& pending, bool large) {
    const Route& route = pending.decoded.route;
    if (route.handler == nullptr) {
        send_reply(pending.reply, error_payload(route.error));
        return;
    }
    auto args = large ? released_off_the_main_thread(*pending.app, std::move(pending.decoded.args))
                      : std::make_shared<nlohmann::json>(std::move(pending.decoded.args));
    (*route.handler)(Invocation(pending.app->app, route.command, std::move(args),
                                std::move(pending.caller), std::move(pending.reply)));
}

void take_call(WindowCore& window, WebKitUserMessage* message) {
    AppCore& app = *window.app;
    auto reply = std::make_shared<Reply>(app.main_thread, message);
    auto posted = read_posted_call(webkit_user_message_get_parameters(message),
                                   webkit_user_message_get_fd_list(message), app.invoke_key);
    if (!posted) {
        send_reply(reply, error_payload(posted.error().message));
        return;
    }
    auto caller = caller_of(window, posted->address);
    if (!caller) {
        send_reply(reply, error_payload(caller.error().message));
        return;
    }
    auto pending = std::make_unique<PendingMessage>(PendingMessage{
        &app, std::move(reply), std::move(caller.value()), std::move(posted.value()), {}});
    // A small message overtakes none of its document's still on the decoder thread: a
    // document's calls keep their order, and another document's need not wait for them.
    const bool small =
        !pending->posted.file && pending->posted.text.size() <= wire::inline_text_size;
    if (small && !app.bridge_order.waits(pending->posted.document)) {
        pending->decode_and_route();
        run_routed(*pending, false);
        return;
    }
    app.bridge_order.enter(pending->posted.document);
    push_job(app.bridge_decoder.get(),
             [decoding = std::shared_ptr<PendingMessage>(std::move(pending)), small] {
                 decoding->decode_and_route();
                 decoding->app->main_thread->post([decoding, small] {
                     decoding->app->bridge_order.leave(decoding->posted.document);
                     run_routed(*decoding, !small);
                 });
             });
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
    if (g_strcmp0(name, wire::hello_message) == 0) {
        if (has_invoke_key(webkit_user_message_get_parameters(message), window.app->invoke_key))
            window.bridge_greeted = true;
        return TRUE;
    }
    if (g_strcmp0(name, wire::note_message) == 0) {
        gtk::take_download_note(window, webkit_user_message_get_parameters(message));
        return TRUE;
    }
    return FALSE;
}

}  // namespace

Invocation::Invocation(App& app, std::string command, std::shared_ptr<nlohmann::json> args,
                       CallerInfo caller, std::shared_ptr<Reply> reply)
    : app_(app),
      command_(std::move(command)),
      args_(std::move(args)),
      caller_(std::move(caller)),
      reply_(std::move(reply)) {}

Invocation::Invocation(const Invocation& other)
    : app_(other.app_),
      command_(other.command_),
      args_(std::make_shared<nlohmann::json>(*other.args_)),
      caller_(other.caller_),
      reply_(other.reply_) {}

void Invocation::resolve(nlohmann::json value) const {
    send_reply(reply_, ok_payload(value));
}

void Invocation::reject(std::string message) const {
    send_reply(reply_, error_payload(message));
}

namespace gtk {

void check_bridge_greeting(WindowCore& window) {
    if (window.bridge_greeted || window.bridge_missing_reported)
        return;
    window.bridge_missing_reported = true;
    const char* shown = webkit_web_view_get_uri(window.webview.get());
    g_printerr(
        "veneer: the shell's web-process extension did not load: %s/%s did not start "
        "before the page %s was shown, so the pages cannot call the program\n",
        window.app->web_extension_folder.c_str(), VENEER_WEB_EXTENSION_FILE,
        shown != nullptr ? shown : "");
}

void install_bridge(WindowCore& window) {
    AppCore& app = *window.app;
    if (!app.bridge_decoder) {
        // One thread keeps the messages in the order the pages sent them.
        app.bridge_decoder.reset(g_thread_pool_new(run_job, nullptr, 1, FALSE, nullptr));
    }
    window.signals.connect(window.webview.get(), "user-message-received", on_user_message, &window);
}

}  // namespace gtk
}  // namespace veneer
