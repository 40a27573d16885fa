#include "channel.hpp"

#include <time.h>

#include <cstdio>
#include <memory>
#include <string>

namespace bench {

double monotonic_seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void emit_line(const nlohmann::json& line) {
    const std::string text = line.dump() + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void emit_main() {
    emit_line({{"event", "main"}, {"t", monotonic_seconds()}});
}

void emit_mark(std::string_view name) {
    emit_line({{"event", "mark"}, {"name", std::string(name)}, {"t", monotonic_seconds()}});
}

void emit_page_load(bool finished, std::string_view url, double t) {
    emit_line({{"event", "page-load"},
               {"kind", finished ? "finished" : "started"},
               {"url", std::string(url)},
               {"t", t}});
}

namespace {

void find_in(GtkWidget* widget, gpointer data) {
    auto& found = *static_cast<WebKitWebView**>(data);
    if (found != nullptr) {
        return;
    }
    if (WEBKIT_IS_WEB_VIEW(widget)) {
        found = WEBKIT_WEB_VIEW(widget);
    } else if (GTK_IS_CONTAINER(widget)) {
        gtk_container_forall(GTK_CONTAINER(widget), find_in, data);
    }
}

struct EvalRequest {
    nlohmann::json id;
};

void eval_finished(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<EvalRequest> request(static_cast<EvalRequest*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    if (value == nullptr) {
        emit_line({{"id", request->id},
                   {"ok", false},
                   {"error", error != nullptr ? error->message : "failed"}});
        g_clear_error(&error);
        return;
    }
    nlohmann::json answer = nullptr;
    if (!jsc_value_is_undefined(value)) {
        char* text = jsc_value_to_json(value, 0);
        answer = nlohmann::json::parse(text != nullptr ? text : "null", nullptr, false);
        g_free(text);
    }
    g_object_unref(value);
    emit_line({{"id", request->id}, {"ok", true}, {"value", answer}});
}

void run_request(const std::string& line) {
    const auto request = nlohmann::json::parse(line, nullptr, false);
    if (request.is_object() && request.contains("ping")) {
        emit_line({{"pong", request["ping"]}});  // answered at once: the main loop is free
        return;
    }
    if (!request.is_object() || !request.contains("eval") || !request["eval"].is_string()) {
        emit_line({{"id", request.is_object() ? request.value("id", nlohmann::json()) : nullptr},
                   {"ok", false},
                   {"error", "bad request"}});
        return;
    }
    WebKitWebView* view = first_web_view();
    if (view == nullptr) {
        emit_line({{"id", request["id"]}, {"ok", false}, {"error", "no web view"}});
        return;
    }
    const auto body = request["eval"].get<std::string>();
    auto pending =
        std::make_unique<EvalRequest>(EvalRequest{request.value("id", nlohmann::json())});
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr,
                                                   nullptr, nullptr, eval_finished,
                                                   pending.release());
}

gboolean on_stdin(GIOChannel* channel, GIOCondition condition, gpointer) {
    if ((condition & (G_IO_HUP | G_IO_ERR)) != 0 && (condition & G_IO_IN) == 0) {
        return G_SOURCE_REMOVE;
    }
    gchar* line = nullptr;
    gsize length = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_NORMAL && line != nullptr) {
        run_request(std::string(line, length));
    }
    g_free(line);
    return status == G_IO_STATUS_EOF ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

}  // namespace

WebKitWebView* first_web_view() {
    WebKitWebView* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr && found == nullptr; item = item->next) {
        find_in(GTK_WIDGET(item->data), &found);
    }
    g_list_free(toplevels);
    return found;
}

void start_control_channel() {
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin,
                   nullptr);
    g_io_channel_unref(input);
}

}  // namespace bench
