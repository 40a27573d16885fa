// The launcher as it ships (its builder, context, window, hooks and policy, built for the test
// host), plus the timing and control channel of the end-to-end timing harness: a line on
// entering main and on each page load, and eval requests on stdin.
#include "channel.hpp"
#include "lib.hpp"

namespace {

veneer::Result<void> timed_setup(veneer::App& app) {
    auto result = ostrel::configure_main_window(app);
    bench::start_control_channel();
    return result;
}

void timed_page_loaded(veneer::WebviewWindow& webview, const veneer::PageLoadPayload& payload) {
    const double t = bench::monotonic_seconds();
    bench::emit_page_load(payload.event == veneer::PageLoadEvent::finished,
                          payload.url.as_str(), t);
    ostrel::on_page_loaded(webview, payload);
}

}  // namespace

int main() {
    bench::emit_main();
    auto builder = ostrel::make_launcher_builder();
    builder.setup(timed_setup).on_page_load(timed_page_loaded);
    auto application = std::move(builder).build(ostrel::build_context_on_its_thread());
    if (!application) {
        std::fputs((application.error().message + "\n").c_str(), stderr);
        return 1;
    }
    std::move(application.value()).run(ostrel::on_reopen);
}
