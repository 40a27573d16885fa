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
        EXPECT_FALSE(veneer::decode_invoke_message(json(message)).ok()) << message.dump();
    }
}

// The message {"cmd": "x", "args": ...} with `levels` arrays and objects in all, its own included.
std::string nested_message(std::size_t levels, bool objects) {
    std::string text = R"({"cmd":"x","args":)";
    for (std::size_t i = 1; i < levels; ++i) {
        text += objects ? R"({"a":)" : "[";
    }
    text += "0";
    for (std::size_t i = 1; i < levels; ++i) {
        text += objects ? "}" : "]";
    }
    return text + "}";
}

TEST(BridgeMessageText, NestingIsBoundedWithoutRecursion) {
    struct Case {
        std::size_t levels;
        bool objects;
        bool admitted;
    };
    const Case cases[] = {
        {1, false, true},
        {veneer::max_message_depth, false, true},
        {veneer::max_message_depth, true, true},
        {veneer::max_message_depth + 1, false, false},
        {veneer::max_message_depth + 1, true, false},
        {100'000, false, false},  // deep enough to overflow a recursive parser or copy
        {1'000'000, true, false},
    };
    for (const Case& c : cases) {
        const auto message = veneer::decode_invoke_text(nested_message(c.levels, c.objects));
        EXPECT_EQ(message.ok(), c.admitted) << c.levels << (c.objects ? " objects" : " arrays");
        if (!c.admitted && !message.ok()) {
            EXPECT_EQ(message.error().message, veneer::too_deep_error);
        }
    }
}

TEST(BridgeMessageText, DeepNestingAnywhereIsRefusedFirst) {
    const std::string deep(200, '[');
    for (const std::string& text :
         {R"({"cmd":"x","options":)" + deep, R"({"cmd":"x","extra":)" + deep, deep,
          R"({"cmd":"x","args":{"a":1},"b":)" + deep + "]"}) {
        const auto message = veneer::decode_invoke_text(text);
        ASSERT_FALSE(message.ok());
        EXPECT_EQ(message.error().message, veneer::too_deep_error) << text.substr(0, 30);
    }
}

TEST(BridgeMessageText, BracketsInStringsAreNoNesting) {
    const std::string deep(200, '[');
    struct Case {
        std::string args;
        bool admitted;
    };
    const Case cases[] = {
        {"\"" + deep + "\"", true},
        {"[\"a\\\"" + deep + "\"]", true},   // an escaped quote does not end the string
        {"\"a\\\\\"," + deep, false},        // an escaped backslash does
        {"\"\\\\\\\"" + deep + "\"", true},  // three backslashes: the quote is escaped
        {"{\"" + deep + "\":[1]}", true},    // in a member name
        {"[\"]\",\"}\"," + deep, false},     // closers in strings close nothing
    };
    for (const Case& c : cases) {
        const auto message = veneer::decode_invoke_text(R"({"cmd":"x","args":)" + c.args + "}");
        if (c.admitted) {
            EXPECT_TRUE(message.ok()) << c.args.substr(0, 12) << ": " << message.error().message;
        } else {
            ASSERT_FALSE(message.ok()) << c.args.substr(0, 12);
            EXPECT_EQ(message.error().message, veneer::too_deep_error) << c.args.substr(0, 12);
        }
    }
}

TEST(BridgeMessageText, WideMessagesAreDecoded) {
    std::string members;
    for (int i = 0; i < 100'000; ++i) {
        members += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":[" + std::to_string(i) + "]";
    }
    const auto message = veneer::decode_invoke_text(R"({"cmd":"x","args":{)" + members + "}}");
    ASSERT_TRUE(message.ok());
    EXPECT_EQ(message->args.size(), 100'000u);
    EXPECT_EQ(message->args["m99999"], json::array({99999}));
}

TEST(BridgeMessageText, ErrorsOfTheForm) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "invalid bridge message: not an object"},
        {"{\"cmd\":", "invalid bridge message: not an object"},
        {"[1]", "invalid bridge message: not an object"},
        {R"({"cmd":"x","key":7})", "invalid bridge message: key must be a string"},
        {R"({"cmd":"x","body":"y"})", "invalid bridge message: unexpected field body"},
    };
    for (const auto& [text, error] : cases) {
        const auto message = veneer::decode_invoke_text(text);
        ASSERT_FALSE(message.ok()) << text;
        EXPECT_EQ(message.error().message, error) << text;
    }
}

TEST(BridgeMessageText, SizeIsBoundedBeforeParsing) {
    // Not JSON at all: refused for its size before the parser would say so.
    const std::string over(veneer::max_message_size + 1, '[');
    const auto message = veneer::decode_invoke_text(over);
    ASSERT_FALSE(message.ok());
    EXPECT_EQ(message.error().message, veneer::too_large_error);
}

TEST(BridgeMessageText, TheBoundAdmitsAWriteOf100MiBAsBase64) {
    // {"cmd":"plugin:fs|write_file","args":{"path":<4 KiB>,"data":"<base64>","options":{...}}}
    constexpr std::size_t file = 100u << 20;
    constexpr std::size_t base64 = (file + 2) / 3 * 4;
    constexpr std::size_t fields = 4096 + 256;
    EXPECT_LE(base64 + fields, veneer::max_message_size);
}

TEST(InvokeKey, RefusedWithoutReadingAKeyOfAnotherLength) {
    using Kind = veneer::PostedKey::Kind;
    const std::string key = "0123456789abcdefghij";
    struct Case {
        veneer::PostedKey posted;
        std::string text;  // what reading the key would give
        std::optional<std::string> refusal;
        bool read;
    };
    const std::string invalid(veneer::invalid_key_error);
    const Case cases[] = {
        {{Kind::absent, 0}, "", invalid, false},
        {{Kind::not_string, 0}, "", "invalid bridge message: key must be a string", false},
        {{Kind::string, 0}, "", invalid, false},
        {{Kind::string, 19}, key.substr(1), invalid, false},
        {{Kind::string, 200u << 20}, "", invalid, false},
        {{Kind::string, 20}, "0123456789abcdefghiJ", invalid, true},
        {{Kind::string, 20}, key, std::nullopt, true},
    };
    for (const Case& c : cases) {
        bool read = false;
        const auto refusal = veneer::refuse_key(c.posted, key, [&] {
            read = true;
            return c.text;
        });
        EXPECT_EQ(refusal, c.refusal) << c.text;
        EXPECT_EQ(read, c.read) << c.text;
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
