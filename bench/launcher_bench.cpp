// Micro-benchmarks of the launcher's hot and start-up paths: building the application context,
// the access authority's decisions, the navigation decision, serving the start page (look-up,
// content security policy) and drawing the invoke key.
//
// Each benchmark reports, next to its time, the heap allocations per iteration that the binary's
// counting allocator saw: "allocs" (all of them), "new" (operator new alone) and "bytes".
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <string_view>

#include "context.hpp"
#include "counting_alloc.hpp"
#include "dispatch.hpp"
#include "lib.hpp"
#include "veneer/authority.hpp"
#include "veneer/csp.hpp"
#include "veneer/invoke_key.hpp"
#include "veneer/url.hpp"

namespace {

// Counts the allocations of a measured stretch and reports them per iteration.
class AllocationMeter {
  public:
    explicit AllocationMeter(benchmark::State& state) : state_(state) {}
    void start() { begin_ = bench::allocations(); }
    void stop() { spent_ = spent_ + (bench::allocations() - begin_); }
    void report() {
        const auto per_iteration = benchmark::Counter::kAvgIterations;
        state_.counters["allocs"] =
            benchmark::Counter(static_cast<double>(spent_.total()), per_iteration);
        state_.counters["new"] = benchmark::Counter(static_cast<double>(spent_.cxx), per_iteration);
        state_.counters["bytes"] =
            benchmark::Counter(static_cast<double>(spent_.bytes), per_iteration);
    }

  private:
    benchmark::State& state_;
    bench::AllocationCount begin_;
    bench::AllocationCount spent_;
};

// Runs `body` in the timed loop, counting its allocations (the loop itself allocates nothing).
template <class Body>
void measured_loop(benchmark::State& state, Body&& body) {
    AllocationMeter meter(state);
    meter.start();
    for (auto _ : state) {
        body();
    }
    meter.stop();
    meter.report();
}

veneer::Url url(std::string_view text) {
    auto parsed = veneer::Url::parse(text);
    if (!parsed) {
        std::abort();
    }
    return std::move(parsed).value();
}

const veneer::ApplicationContext& shared_context() {
    static const veneer::ApplicationContext context =
        ostrel::build_application_context(ostrel::embedded_asset_table());
    return context;
}

const std::string remote_app = "https://" + std::string(ostrel::REMOTE_WWW_HOST) + "/?desktop=1";

// ---- the application context -----------------------------------------------------------------

// The record is destroyed outside the timed stretch: what is measured is building it.
void BM_BuildApplicationContext(benchmark::State& state) {
    const auto assets = ostrel::embedded_asset_table();
    AllocationMeter meter(state);
    for (auto _ : state) {
        meter.start();
        std::optional<veneer::ApplicationContext> context(
            ostrel::build_application_context(assets));
        meter.stop();
        benchmark::DoNotOptimize(context);
        state.PauseTiming();
        context.reset();
        state.ResumeTiming();
    }
    meter.report();
}
BENCHMARK(BM_BuildApplicationContext);

// Building and dropping it, without pausing the clock (pausing costs about a microsecond).
void BM_BuildAndDropApplicationContext(benchmark::State& state) {
    const auto assets = ostrel::embedded_asset_table();
    measured_loop(state, [&] {
        auto context = ostrel::build_application_context(assets);
        benchmark::DoNotOptimize(context);
    });
}
BENCHMARK(BM_BuildAndDropApplicationContext);

// ---- the access authority ---------------------------------------------------------------------

struct AccessCase {
    std::string_view key;
    std::string_view window;
    std::string_view page;
    bool local;
    bool admitted;
};

void access_decision(benchmark::State& state, const AccessCase& c) {
    const auto& authority = shared_context().authority;
    const std::string page_text =
        c.page == "remote" ? remote_app : (c.page == "evil" ? "https://evil.example/" : "");
    const veneer::Url page = url(c.local ? "veneer://localhost/index.html" : page_text);
    const veneer::Caller caller{c.window, c.window, &page, c.local};
    if (authority.admits(c.key, caller) != c.admitted) {
        state.SkipWithError("the authority's decision is not the expected one");
        return;
    }
    measured_loop(state, [&] { benchmark::DoNotOptimize(authority.admits(c.key, caller)); });
}

// The start page's own call, admitted by the first (local) grant.
void BM_AccessAdmitted_StartPage(benchmark::State& state) {
    access_decision(state, {"plugin:window|show", "main", "", true, true});
}
// The remote application's call: the local grant fails, the first remote pattern matches.
void BM_AccessAdmitted_RemoteApp(benchmark::State& state) {
    access_decision(state, {"plugin:app|version", "main", "remote", false, true});
}
// A command the grants leave out: the key look-up fails.
void BM_AccessRefused_NotGranted(benchmark::State& state) {
    access_decision(state, {"plugin:window|close", "main", "", true, false});
}
// A granted key from another site: every grant is tried and fails on its origin.
void BM_AccessRefused_OtherSite(benchmark::State& state) {
    access_decision(state, {"plugin:window|show", "main", "evil", false, false});
}
// The worst refusal: the key with ten grants, from the remote application in another window.
void BM_AccessRefused_OtherWindow(benchmark::State& state) {
    access_decision(state,
                    {"plugin:window|internal_toggle_maximize", "other", "remote", false, false});
}
BENCHMARK(BM_AccessAdmitted_StartPage);
BENCHMARK(BM_AccessAdmitted_RemoteApp);
BENCHMARK(BM_AccessRefused_NotGranted);
BENCHMARK(BM_AccessRefused_OtherSite);
BENCHMARK(BM_AccessRefused_OtherWindow);

// What the native side does with one bridge message before the command runs: compare the invoke
// key, read the text, ask the authority, look the command up (an empty registry here, so the
// answer is the "not found" refusal).
void BM_BridgeMessageRoute(benchmark::State& state) {
    const auto& authority = shared_context().authority;
    const std::string key = veneer::draw_invoke_key().value();
    const std::string posted_key = key;
    const std::string text = R"({"cmd":"plugin:app|version","args":{},"options":{}})";
    const veneer::Url page = url("veneer://localhost/index.html");
    const veneer::Caller caller{"main", "main", &page, true};
    const veneer::CommandRegistry registry;
    measured_loop(state, [&] {
        benchmark::DoNotOptimize(veneer::keys_equal(key, posted_key));
        auto decoded = veneer::decode_call(text, caller, authority, registry);
        benchmark::DoNotOptimize(decoded);
    });
}
BENCHMARK(BM_BridgeMessageRoute);

// Call texts as a page may send them: n small objects ({"i":<n>}, about 20 bytes of JSON each;
// 300,000 of them are 900,000 values, within the bound), or one string of n bytes of characters
// of 1, 2 or 3 bytes (a file's base64, a note, a name).
std::string many_objects_text(std::int64_t objects) {
    std::string text = R"({"cmd":"no_such","args":{"objects":[)";
    for (std::int64_t i = 0; i < objects; ++i)
        text += (i ? R"(,{"i":)" : R"({"i":)") + std::to_string(i) + "}";
    return text + R"(]},"options":{}})";
}

std::string long_string_text(std::int64_t bytes, std::string_view character) {
    std::string text = R"({"cmd":"no_such","args":{"text":")";
    const std::size_t count = static_cast<std::size_t>(bytes) / character.size();
    text.reserve(text.size() + count * character.size() + 32);
    for (std::size_t i = 0; i < count; ++i)
        text += character;
    return text + R"("},"options":{}})";
}

// The shell's reader, which reads the whole text and builds its value (as for an admitted
// command), against the general parser on the same contiguous text.
template <bool Shell>
void decode_text(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        if constexpr (Shell) {
            auto decoded = veneer::decode_invoke_text(text);
            benchmark::DoNotOptimize(decoded);
        } else {
            auto parsed = nlohmann::json::parse(text);
            benchmark::DoNotOptimize(parsed);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

template <bool Shell>
void BM_DecodeManyObjects(benchmark::State& state) {
    decode_text<Shell>(state, many_objects_text(state.range(0)));
}
BENCHMARK(BM_DecodeManyObjects<true>)->Arg(30'000)->Arg(300'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeManyObjects<false>)->Arg(30'000)->Arg(300'000)->Unit(benchmark::kMillisecond);

template <bool Shell>
void BM_DecodeLongString(benchmark::State& state) {
    static constexpr std::string_view characters[] = {"a", "ñ", "漢"};
    decode_text<Shell>(state, long_string_text((160 << 20) - 64, characters[state.range(0) - 1]));
}
BENCHMARK(BM_DecodeLongString<true>)->DenseRange(1, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeLongString<false>)->DenseRange(1, 3)->Unit(benchmark::kMillisecond);

// A call the grants refuse, of twenty million empty objects (60 MB of JSON): judged by its
// command, which comes first, before anything else of the text is read.
void BM_RefusedCallOfManyObjects(benchmark::State& state) {
    std::string text = R"({"cmd":"plugin:fs|read_file","args":[)";
    for (int i = 0; i < 20'000'000; ++i)
        text += i ? ",{}" : "{}";
    text += "]}";
    const veneer::Url page = url("http://www.ostrel.es/");
    const veneer::Caller caller{"main", "main", &page, false};
    const veneer::CommandRegistry registry;
    for (auto _ : state) {
        auto decoded = veneer::decode_call(text, caller, shared_context().authority, registry);
        benchmark::DoNotOptimize(decoded);
    }
}
BENCHMARK(BM_RefusedCallOfManyObjects)->Unit(benchmark::kMicrosecond);

// ---- the navigation decision ------------------------------------------------------------------

void navigation_decision(benchmark::State& state, const std::string& address,
                         ostrel::NavigationAction expected) {
    const veneer::Url target = url(address);
    if (ostrel::decide_navigation(target) != expected) {
        state.SkipWithError("the navigation decision is not the expected one");
        return;
    }
    measured_loop(state, [&] { benchmark::DoNotOptimize(ostrel::decide_navigation(target)); });
}

void BM_Navigation_StartPage(benchmark::State& state) {
    navigation_decision(state, "veneer://localhost/index.html", ostrel::NavigationAction::allow);
}
void BM_Navigation_RemoteApp(benchmark::State& state) {
    navigation_decision(state, remote_app, ostrel::NavigationAction::allow);
}
void BM_Navigation_Localhost(benchmark::State& state) {
    navigation_decision(state, "http://127.0.0.1:8080/x", ostrel::NavigationAction::allow);
}
// Decided only: the policy would hand it to the system opener, which is not started here.
void BM_Navigation_OtherSite(benchmark::State& state) {
    navigation_decision(state, "https://example.org/page",
                        ostrel::NavigationAction::open_externally);
}
void BM_Navigation_Refused(benchmark::State& state) {
    navigation_decision(state, "tel:+34600000000", ostrel::NavigationAction::refuse);
}
// The policy as the web view calls it, for an address it keeps in the window.
void BM_NavigationPolicy_RemoteApp(benchmark::State& state) {
    const veneer::Url target = url(remote_app);
    measured_loop(state, [&] { benchmark::DoNotOptimize(ostrel::navigation_policy(target)); });
}
BENCHMARK(BM_Navigation_StartPage);
BENCHMARK(BM_Navigation_RemoteApp);
BENCHMARK(BM_Navigation_Localhost);
BENCHMARK(BM_Navigation_OtherSite);
BENCHMARK(BM_Navigation_Refused);
BENCHMARK(BM_NavigationPolicy_RemoteApp);

// ---- serving the start page -------------------------------------------------------------------

void BM_AssetLookup_StartPage(benchmark::State& state) {
    const auto& assets = *shared_context().asset_table;
    if (!assets.lookup("/index.html")) {
        state.SkipWithError("no start page in the asset table");
        return;
    }
    measured_loop(state, [&] {
        auto page = assets.lookup("/index.html");
        benchmark::DoNotOptimize(page);
    });
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(assets.lookup("/index.html")->size()));
}
BENCHMARK(BM_AssetLookup_StartPage);

void BM_CspHeader_StartPage(benchmark::State& state) {
    const auto& context = shared_context();
    const auto& security = context.config.app.security;
    const auto hashes = context.asset_table->hashes_for_page("/index.html");
    const std::string nonce = veneer::make_style_nonce();
    const auto modification = veneer::csp_modification(security);
    measured_loop(state, [&] {
        auto header = veneer::csp_header(*security.csp, hashes, nonce, modification);
        benchmark::DoNotOptimize(header);
    });
}
BENCHMARK(BM_CspHeader_StartPage);

// Everything the scheme handler computes for the start page: look-up, nonce, placeholder, policy.
void BM_StartPageResponse(benchmark::State& state) {
    const auto& context = shared_context();
    const auto& security = context.config.app.security;
    measured_loop(state, [&] {
        auto bytes = context.asset_table->lookup("/index.html");
        std::string body(bytes->begin(), bytes->end());
        const std::string nonce = veneer::make_style_nonce();
        veneer::replace_style_nonce(body, nonce);
        auto header =
            veneer::csp_header(*security.csp, context.asset_table->hashes_for_page("/index.html"),
                               nonce, veneer::csp_modification(security));
        benchmark::DoNotOptimize(body);
        benchmark::DoNotOptimize(header);
    });
}
BENCHMARK(BM_StartPageResponse);

// ---- the invoke key ---------------------------------------------------------------------------

void BM_DrawInvokeKey(benchmark::State& state) {
    measured_loop(state, [&] {
        auto key = veneer::draw_invoke_key();
        benchmark::DoNotOptimize(key);
    });
}
BENCHMARK(BM_DrawInvokeKey);

}  // namespace

BENCHMARK_MAIN();
