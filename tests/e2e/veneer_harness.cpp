// A program built on veneer alone that opens one visible window on the test assets of
// tests/e2e/assets, under a strict policy, with the control channel of control.hpp. Its first
// line carries the run's invoke key so a test can replay it against a later run.
#include <cstdio>

#include "control.hpp"
#include "veneer/app.hpp"

namespace e2e {
veneer::EmbeddedAssetTable harness_asset_table();
}

namespace {

veneer::Result<void> open_window(veneer::App& app) {
    e2e::start_control_channel(app);
    auto window =
        veneer::WebviewWindowBuilder(app, "main", veneer::WebviewUrl::app_page("index.html"))
            .title("veneer harness")
            .inner_size(800, 600)
            .build();
    if (!window)
        return window.error();
    return {};
}

void report(veneer::App&, const veneer::RunEvent& event) {
    if (std::holds_alternative<veneer::run_event::Ready>(event)) {
        e2e::emit_line({{"event", "ready"}});
    }
}

}  // namespace

int main() {
    veneer::ApplicationContext context;
    context.config.product_name = "veneer harness";
    context.config.bundle_identifier = "test.veneer.harness";
    context.config.app.security.csp = "default-src 'self'; script-src 'self'; style-src 'self'";
    context.asset_table = std::make_unique<veneer::EmbeddedAssetTable>(e2e::harness_asset_table());

    auto builder = veneer::Builder::make_default();
    e2e::emit_line({{"event", "invoke-key"}, {"key", builder.invoke_key()}});
    builder.setup(open_window);
    auto application = std::move(builder).build(std::move(context));
    if (!application) {
        std::fputs((application.error().message + "\n").c_str(), stderr);
        return 1;
    }
    std::move(application.value()).run(report);
}
