// A program built on veneer alone that opens one visible window on the test assets of
// tests/e2e/assets, under a strict policy, with the control channel of control.hpp. Its first
// line carries the run's invoke key so a test can replay it against a later run.
#include <cstdio>
#include <string>

#include "control.hpp"
#include "veneer/app.hpp"

namespace e2e {
veneer::EmbeddedAssetTable harness_asset_table();
}

namespace {

// Serves the table as it is, plus "/tampered.html": the index page with one character of its
// inline script changed but the index page's hashes, as a page edited after the build would be.
class TamperingAssets final : public veneer::Assets {
  public:
    explicit TamperingAssets(veneer::EmbeddedAssetTable table) : table_(table) {}

    void on_app_setup(veneer::App& app) const override { table_.on_app_setup(app); }
    std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const override {
        if (key != tampered)
            return table_.lookup(key);
        auto page = table_.lookup("/index.html");
        if (!page)
            return page;
        const std::string_view marker = "hashed script ran";
        const std::string text(page->begin(), page->end());
        const auto at = text.find(marker);
        if (at != std::string::npos)
            (*page)[at] = 'H';
        return page;
    }
    std::span<const veneer::StoredAsset> list_stored() const override {
        return table_.list_stored();
    }
    veneer::PageHashList hashes_for_page(std::string_view key) const override {
        return table_.hashes_for_page(key == tampered ? "/index.html" : key);
    }

  private:
    static constexpr std::string_view tampered = "/tampered.html";
    veneer::EmbeddedAssetTable table_;
};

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

void page_loaded(veneer::WebviewWindow&, const veneer::PageLoadPayload& payload) {
    e2e::emit_line(
        {{"event", "page-load"},
         {"kind", payload.event == veneer::PageLoadEvent::finished ? "finished" : "started"},
         {"url", std::string(payload.url.as_str())}});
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
    context.asset_table = std::make_unique<TamperingAssets>(e2e::harness_asset_table());

    auto builder = veneer::Builder::make_default();
    e2e::emit_line({{"event", "invoke-key"}, {"key", builder.invoke_key()}});
    builder.setup(open_window).on_page_load(page_loaded).web_extension_folder(E2E_WEB_EXTENSIONS);
    auto application = std::move(builder).build(std::move(context));
    if (!application) {
        std::fputs((application.error().message + "\n").c_str(), stderr);
        return 1;
    }
    std::move(application.value()).run(report);
}
