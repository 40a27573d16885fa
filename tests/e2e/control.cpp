/*
 * Serves the test control channel. A GLib watch on stdin reads one JSON request per line on the
 * main loop and runs its eval text as an async JavaScript function in the main window's webview.
 * It then writes one JSON answer line tagged with the request's id. The id travels through the
 * asynchronous call in a heap EvalRequest, which the completion callback takes back.
 */
#include "control.hpp"

#include <cstdio>
#include <memory>
#include <string>

#include "gtk/core.hpp"

namespace e2e {

void emit_line(const nlohmann::json& line) {
    const std::string text = line.dump() + "\n";
    // Each message is a single line flushed at once, so a reading test never waits for a buffer to
    // fill.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

namespace {

struct EvalRequest {
    nlohmann::json id;
};

void eval_finished(GObject* source, GAsyncResult* result, gpointer data) {
    // This takes ownership of the request released in run_request, so it is freed on every path.
    std::unique_ptr<EvalRequest> request(static_cast<EvalRequest*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    if (value == nullptr) {
        emit_line(
            {{"id", request->id}, {"ok", false}, {"error", error ? error->message : "failed"}});
        g_clear_error(&error);
        return;
    }
    nlohmann::json answer = nullptr;
    if (!jsc_value_is_undefined(value)) {
        char* text = jsc_value_to_json(value, 0);
        // A parse failure gives a discarded value instead of an exception, and an undefined result
        // is answered as null.
        answer = nlohmann::json::parse(text ? text : "null", nullptr, false);
        g_free(text);
    }
    g_object_unref(value);
    emit_line({{"id", request->id}, {"ok", true}, {"value", answer}});
}

void run_request(veneer::App& app, const std::string& line) {
    auto request = nlohmann::json::parse(line, nullptr, false);
    if (!request.is_object() || !request.contains("eval") || !request["eval"].is_string()) {
        // A request that is not an object is answered with a null id.
        emit_line({{"id", request.is_object() ? request.value("id", nlohmann::json()) : nullptr},
                   {"ok", false},
                   {"error", "bad request"}});
        return;
    }
    auto window = app.core().find_window("main");
    if (!window) {
        emit_line({{"id", request["id"]}, {"ok", false}, {"error", "no main window"}});
        return;
    }
    // The EvalRequest is released to a raw pointer passed as user data, and eval_finished reclaims
    // it.
    const std::string body = request["eval"].get<std::string>();
    // In the page's own world, as the page's own scripts run.
    webkit_web_view_call_async_javascript_function(
        window->webview.get(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr, eval_finished,
        std::make_unique<EvalRequest>(EvalRequest{request["id"]}).release());
}

gboolean on_stdin(GIOChannel* channel, GIOCondition condition, gpointer data) {
    auto& app = *static_cast<veneer::App*>(data);
    if (condition & (G_IO_HUP | G_IO_ERR)) {
        return G_SOURCE_REMOVE;
    }
    gchar* line = nullptr;
    gsize length = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_NORMAL && line != nullptr) {
        run_request(app, std::string(line, length));
    }
    g_free(line);
    // End of input removes the watch; any other status, including a failed read, keeps it.
    return status == G_IO_STATUS_EOF ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

}  // namespace

void start_control_channel(veneer::App& app) {
    // Descriptor 0 is stdin. g_io_add_watch holds its own reference to the channel, so the local
    // one is dropped at once.
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, &app);
    g_io_channel_unref(input);
}

}  // namespace e2e
