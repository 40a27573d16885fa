// The launcher as it ships (its builder, context, window, hooks and policy, built for the test
// host), plus the timing and control channel of the end-to-end timing harness: a line on
// entering main and on each page load, and eval requests on stdin.
#include "channel.hpp"
#include "lib.hpp"

namespace {

// Marks: "setup" when the application is running and asks for its windows, "window" once the
// main window and its web view exist and the start page is requested.
veneer::Result<void> timed_setup(veneer::App& app) {
    bench::emit_mark("setup");
    auto result = ostrel::configure_main_window(app);
    bench::emit_mark("window");
    bench::start_control_channel();
    return result;
}

void timed_page_loaded(veneer::WebviewWindow& webview, const veneer::PageLoadPayload& payload) {
    const double t = bench::monotonic_seconds();
    bench::emit_page_load(payload.event == veneer::PageLoadEvent::finished, payload.url.as_str(),
                          t);
    ostrel::on_page_loaded(webview, payload);
}

void on_startup(GApplication*, gpointer) {
    bench::emit_mark("toolkit");
}

}  // namespace

// Marks before the loop runs: "builder" (the builder with its plugins and hooks), "context" (the
// application context, built on its thread), "built" (the application), "toolkit" (GTK started,
// at the end of the application's start-up, before it registers its windows' setup).
int main() {
    bench::emit_main();
    auto builder = ostrel::make_launcher_builder();
    builder.setup(timed_setup).on_page_load(timed_page_loaded);
    bench::emit_mark("builder");
    auto context = ostrel::build_context_on_its_thread();
    bench::emit_mark("context");
    auto application = std::move(builder).build(std::move(context));
    if (!application) {
        std::fputs((application.error().message + "\n").c_str(), stderr);
        return 1;
    }
    bench::emit_mark("built");
    if (GApplication* running = g_application_get_default()) {
        g_signal_connect_after(running, "startup", G_CALLBACK(on_startup), nullptr);
    }
    std::move(application.value()).run(ostrel::on_reopen);
}
