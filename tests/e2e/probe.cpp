// The launcher with a control channel for the end-to-end tests: the real builder, context, window
// and hooks, plus a line protocol on stdin/stdout.
//
//   in:  {"id": n, "eval": "<body of an async function run in the main window's page>"}
//   out: {"id": n, "ok": true, "value": ...} | {"id": n, "ok": false, "error": "..."}
//   out: {"event": "ready"} | {"event": "page-load", "kind": "started"|"finished", "url": "..."}
#include <cstdio>

#include "control.hpp"
#include "lib.hpp"

namespace {

veneer::Result<void> probe_setup(veneer::App& app) {
    auto result = ostrel::configure_main_window(app);
    e2e::start_control_channel(app);
    return result;
}

void probe_page_loaded(veneer::WebviewWindow& webview, const veneer::PageLoadPayload& payload) {
    e2e::emit_line(
        {{"event", "page-load"},
         {"kind", payload.event == veneer::PageLoadEvent::finished ? "finished" : "started"},
         {"url", std::string(payload.url.as_str())}});
    ostrel::on_page_loaded(webview, payload);
}

void probe_run_event(veneer::App& app, const veneer::RunEvent& event) {
    if (std::holds_alternative<veneer::run_event::Ready>(event))
        e2e::emit_line({{"event", "ready"}});
    if (const auto* reopen = std::get_if<veneer::run_event::Reopen>(&event)) {
        e2e::emit_line({{"event", "reopen"}, {"has_visible_windows", reopen->has_visible_windows}});
    }
    ostrel::on_reopen(app, event);
}

}  // namespace

int main() {
    auto builder = ostrel::make_launcher_builder();
    builder.setup(probe_setup)
        .on_page_load(probe_page_loaded)
        .web_extension_folder(E2E_WEB_EXTENSIONS);
    auto application = std::move(builder).build(ostrel::build_context_on_its_thread());
    if (!application) {
        std::fputs((application.error().message + "\n").c_str(), stderr);
        return 1;
    }
    std::move(application.value()).run(probe_run_event);
}
