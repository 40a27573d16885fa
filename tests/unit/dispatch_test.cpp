#include "dispatch.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

TEST(BridgeMessage, DecodesTheFourFields) {
    auto message = veneer::decode_invoke_message(json{{"cmd", "plugin:app|version"},
                                                      {"args", {{"a", 1}}},
                                                      {"options", json::object()},
                                                      {"key", "k"}});
    ASSERT_TRUE(message.ok());
    EXPECT_EQ(message->cmd, "plugin:app|version");
    EXPECT_EQ(message->args, (json{{"a", 1}}));
    EXPECT_EQ(message->key, "k");
}

TEST(BridgeMessage, RefusesMalformedMessages) {
    const json cases[] = {
        json::array({1, 2}),
        json("plugin:app|version"),
        json{{"args", json::object()}, {"key", "k"}},
        json{{"cmd", 5}, {"key", "k"}},
        json{{"cmd", "x"}, {"key", 5}},
        json{{"cmd", "x"}, {"key", "k"}, {"options", 3}},
        json{{"cmd", "x"}, {"key", "k"}, {"callback", 1}},
    };
    for (const json& message : cases) {
        EXPECT_FALSE(veneer::decode_invoke_message(message).ok()) << message.dump();
    }
}

TEST(CommandKey, SplitsFamilyAndCommand) {
    auto key = veneer::split_command_key("plugin:window|set_focus");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->family, "window");
    EXPECT_EQ(key->command, "set_focus");
    for (const char* bad : {"window|show", "plugin:window", "plugin:|show", "plugin:window|", ""}) {
        EXPECT_FALSE(veneer::split_command_key(bad)) << bad;
    }
}

class Routing : public ::testing::Test {
  protected:
    void SetUp() override {
        veneer::CommandTable table;
        table["ping"] = [](veneer::Invocation) {};
        registry.add_family("app", table);
    }
    veneer::Route route(std::string cmd, std::string key) {
        veneer::InvokeMessage message;
        message.cmd = std::move(cmd);
        message.key = std::move(key);
        return veneer::route_call(message, invoke_key,
                                  veneer::Caller{"main", "main", nullptr, true}, authority,
                                  registry);
    }
    const std::string invoke_key = "0123456789abcdefghij";
    veneer::AccessAuthority authority;  // grants nothing
    veneer::CommandRegistry registry;
};

TEST_F(Routing, TheKeyIsCheckedFirst) {
    for (const char* key : {"", "0123456789abcdefghiJ", "0123456789abcdefghi"}) {
        const auto result = route("plugin:app|ping", key);
        EXPECT_EQ(result.handler, nullptr);
        EXPECT_EQ(result.error, veneer::invalid_key_error) << key;
    }
}

TEST_F(Routing, PluginKeysMeetTheAuthorityBeforeTheirCommand) {
    EXPECT_EQ(route("plugin:app|ping", invoke_key).error,
              "Command plugin:app|ping not allowed by ACL");
    EXPECT_EQ(route("plugin:nothing|here", invoke_key).error,
              "Command plugin:nothing|here not allowed by ACL");
}

TEST_F(Routing, ACommandNobodyProvidesIsNotFound) {
    EXPECT_EQ(route("my_command", invoke_key).error, "Command my_command not found");
}

}  // namespace
