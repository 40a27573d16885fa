/*
 * Tests veneer::Builder and the launcher builder. Every default builder draws its own invoke key
 * of size 20. Plugins and command families stay in registration order, and registering a name
 * again replaces the earlier item in its original place. The reserved plugin names stop the
 * process. ostrel's launcher builder must hold three plugins and point its setup, page-load and
 * window-event hooks at specific ostrel functions. The named, names and family_names helpers build
 * plugins and flatten the builder's lists into name vectors for comparison.
 */
#include <gtest/gtest.h>

#include "lib.hpp"
#include "veneer/app.hpp"

namespace {

// An empty script leaves page_script as default-constructed, so a test can tell a plugin given no
// script from one given a script.
veneer::Plugin named(std::string name, std::string script = {}) {
    veneer::Plugin plugin;
    plugin.name = std::move(name);
    if (!script.empty())
        plugin.page_script = script;
    return plugin;
}

std::vector<std::string> names(const veneer::Builder& builder) {
    std::vector<std::string> out;
    for (const auto& plugin : builder.plugins())
        out.push_back(plugin.name);
    return out;
}

TEST(Builder, TwoBuildersDrawDifferentKeys) {
    auto first = veneer::Builder::make_default();
    auto second = veneer::Builder::make_default();
    EXPECT_EQ(first.invoke_key().size(), 20u);
    // Two builders made one after another must not share a key, so the key cannot be a fixed
    // value.
    EXPECT_NE(first.invoke_key(), second.invoke_key());
}

TEST(Builder, KeepsPluginsInRegistrationOrderAndReplacesByName) {
    auto builder = veneer::Builder::make_default();
    builder.plugin(named("a"))
        .plugin(named("b", "old"))
        .plugin(named("c"))
        .plugin(named("b", "new"));
    // The second "b" stays at index 1 instead of moving to the end, and its script "new" replaces
    // "old".
    EXPECT_EQ(names(builder), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(builder.plugins()[1].page_script, "new");
}

std::vector<std::string> family_names(const veneer::Builder& builder) {
    std::vector<std::string> out;
    for (const auto& [name, table] : builder.command_families())
        out.push_back(name);
    return out;
}

TEST(Builder, TheDefaultBuilderHoldsTheBuiltInFamilies) {
    const auto builder = veneer::Builder::make_default();
    EXPECT_EQ(family_names(builder),
              (std::vector<std::string>{"window", "app", "event", "path", "webview", "resources"}));
    // front() is the window family, first in the order checked just above.
    const auto& window = builder.command_families().front().second;
    EXPECT_TRUE(window.contains("set_size"));
    EXPECT_TRUE(window.contains("show"));
}

TEST(Builder, ReplacesACommandFamilyByNameInItsPlace) {
    auto builder = veneer::Builder::make_default();
    veneer::CommandTable table;
    table["ping"] = [](veneer::Invocation) {};
    builder.command_family("app", table).command_family("extra", table);
    EXPECT_EQ(family_names(builder), (std::vector<std::string>{"window", "app", "event", "path",
                                                               "webview", "resources", "extra"}));
    // Replacing "app" kept it at index 1 and swapped in the one-command table, while "extra" was
    // new and so was appended last.
    EXPECT_EQ(builder.command_families()[1].second.size(), 1u);
}

TEST(BuilderDeathTest, ReservedPluginNamesStopTheProcess) {
    // The threadsafe style re-runs the test binary for each death check rather than forking the
    // current process, which may already be running threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* reserved : {"core", "veneer"}) {
        // The pattern expects the failure report to name builder.cpp with a line and a column,
        // then "valid plugin" on the following line.
        EXPECT_DEATH(veneer::Builder::make_default().plugin(named(reserved)),
                     "failed at veneer/src/builder.cpp:[0-9]+:[0-9]+:\nvalid plugin")
            << reserved;
    }
}

TEST(Launcher, AssemblesTheThreePluginsAndItsHooks) {
    const auto builder = ostrel::make_launcher_builder();
    EXPECT_EQ(names(builder), (std::vector<std::string>{"opener", "dialog", "fs"}));
    // Hooks are compared as function pointers, so the builder must hold these exact functions.
    EXPECT_EQ(builder.setup_hook(), &ostrel::configure_main_window);
    EXPECT_EQ(builder.page_load_hook(), &ostrel::on_page_loaded);
    ASSERT_EQ(builder.window_event_listeners().size(), 1u);
    EXPECT_EQ(builder.window_event_listeners()[0], &ostrel::hide_on_close);
}

}  // namespace
