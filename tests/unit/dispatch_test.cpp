/*
 * Tests the bridge's message reading and command routing. decode_invoke_text turns posted text
 * into cmd, args and options, refusing text that is too large, too deep or holds too many values,
 * with an error that names the fault and its zero-based byte offset. refuse_key judges the posted
 * key from its kind and length before it reads the key. split_command_key separates a plugin key
 * into family and command. route_command and decode_call judge a command against an
 * AccessAuthority and a CommandRegistry, and decode_call gives its verdict before the arguments
 * are read.
 */
#include "dispatch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nlohmann::json;

// Whitespace around the object is accepted. A missing args and a null options both become empty
// objects.
TEST(BridgeMessageText, DecodesTheThreeFields) {
    auto message = veneer::decode_invoke_text(
        R"( {"cmd":"plugin:app|version", "args":{"a":1},"options":{"b":[true,null]}} )");
    ASSERT_TRUE(message.ok()) << message.error().message;
    EXPECT_EQ(message->cmd, "plugin:app|version");
    EXPECT_EQ(message->args, (json{{"a", 1}}));
    EXPECT_EQ(message->options, (json{{"b", {true, nullptr}}}));
    auto bare = veneer::decode_invoke_text(R"({"options":null,"cmd":"x"})");
    ASSERT_TRUE(bare.ok());
    EXPECT_EQ(bare->args, json::object());
    EXPECT_EQ(bare->options, json::object());
}

// The message {"cmd": "x", "args": ...} with `levels` arrays and objects in all, its own included.
std::string nested_message(std::size_t levels, bool objects) {
    // levels counts the message's own object as the first level, so each further level adds one
    // wrapper. Three levels of arrays give {"cmd":"x","args":[[0]]}.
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

// Exactly max_message_depth levels are admitted and one more is refused. The huge cases would
// exhaust the stack of a recursive parser.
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
        // The error text is checked only for cases that should be refused and were.
        if (!c.admitted && !message.ok()) {
            EXPECT_EQ(message.error().message, veneer::too_deep_error);
        }
    }
}

// Every text here is cut off unfinished, yet the error is the depth and not the truncation,
// because the limit is reported as soon as it is crossed. This relies on 200 brackets exceeding
// max_message_depth.
TEST(BridgeMessageText, DeepNestingAnywhereIsRefusedAsSuch) {
    const std::string deep(200, '[');
    for (const std::string& text :
         {R"({"cmd":"x","options":{"a":)" + deep, R"({"args":{"b":)" + deep + R"(],"cmd":"x"})",
          R"({"cmd":"x","args":{"a":1,"b":)" + deep + "]",
          R"({"cmd":"x","args":[{"a":"[[[["},)" + deep}) {
        const auto message = veneer::decode_invoke_text(text);
        ASSERT_FALSE(message.ok());
        EXPECT_EQ(message.error().message, veneer::too_deep_error) << text.substr(0, 30);
    }
}

// Brackets inside strings must not count toward depth, which requires tracking escapes.
TEST(BridgeMessageText, BracketsInStringsAreNoNesting) {
    const std::string deep(200, '[');
    struct Case {
        std::string args;
        bool admitted;
    };
    const Case cases[] = {
        {"\"" + deep + "\"", true},
        {"[\"a\\\"" + deep + "\"]", true},   // an escaped quote does not end the string
        {"[\"a\\\\\"," + deep, false},       // an escaped backslash does
        {"\"\\\\\\\"" + deep + "\"", true},  // three backslashes: the quote is escaped
        {"{\"" + deep + "\":[1]}", true},    // in a member name
        {"[\"]\",\"}\"," + deep, false},     // closers in strings close nothing
    };
    for (const Case& c : cases) {
        const auto message = veneer::decode_invoke_text(R"({"cmd":"x","args":)" + c.args + "}");
        if (c.admitted) {
            // gtest evaluates the streamed error only when the check fails, so it is never read
            // from a successful result.
            EXPECT_TRUE(message.ok()) << c.args.substr(0, 12) << ": " << message.error().message;
        } else {
            ASSERT_FALSE(message.ok()) << c.args.substr(0, 12);
            EXPECT_EQ(message.error().message, veneer::too_deep_error) << c.args.substr(0, 12);
        }
    }
}

// Width is bounded only by the value count: 100,000 members, each a name and a one-element array,
// are still decoded.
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

// Offsets are zero-based. In {"cmd":"x","args":[1,]} the ']' sits at byte 21. Trailing whitespace
// is skipped, so the stray '{' after " \n" is reported at 13. The s literals keep the embedded
// NULs in the string, and a NUL counts as text after the object.
TEST(BridgeMessageText, ErrorsSayWhatAndWhere) {
    using namespace std::string_literals;
    const std::pair<std::string, std::string> cases[] = {
        {"", "not an object"},
        {"[1]", "not an object"},
        {"\"plugin:app|version\"", "not an object"},
        {"{}", "missing cmd"},
        {R"({"args":{}})", "missing cmd"},
        {R"({"cmd":5})", "cmd must be a string"},
        {R"({"cmd":"x","options":3})", "options must be an object"},
        {R"({"cmd":"x","options":[]})", "options must be an object"},
        // The key travels beside the text, never in it.
        {R"({"cmd":"x","key":"0123456789abcdefghij"})", "unexpected field key"},
        {R"({"cmd":"x","body":"y"})", "unexpected field body"},
        {R"({"cmd":"x","cmd":"y"})", "field cmd given twice"},
        {R"({"cmd":"x","args":1,"args":2})", "field args given twice"},
        {"{\"cmd\":\"" + std::string(300, 'a') + "\"}", "cmd longer than 256 bytes"},
        {"{\"cmd\":", "the text ends where a value should be at byte 7"},
        {R"({"cmd":"x")", "the text ends where ',' or '}' should be at byte 10"},
        {R"({"cmd":"x"} )"
         "\n{}",
         "text after the object at byte 13"},
        {"{\"cmd\":\"x\"}\0"s, "text after the object at byte 11"},
        {"{\"cmd\":\"x\"}\0{\"cmd\":\"y\"}"s, "text after the object at byte 11"},
        {R"({"cmd":"x","args":[1,]})", "unexpected ']' at byte 21"},
        {R"({"cmd":"x","args":{"a" 1}})", "expected ':', found '1' at byte 23"},
        {R"({"cmd":"x","args":{1:2}})", "expected a member name, found '1' at byte 19"},
        {R"({"cmd":"x","args":tru})", "unexpected 't' at byte 18"},
        {R"({"cmd":"x","args":"a)", "a string that never ends at byte 18"},
        {"{\"cmd\":\"x\",\"args\":\"a\nb\"}", "control character 0x0a in a string at byte 20"},
        {R"({"cmd":"x","args":"\q"})", "invalid escape at byte 19"},
        {R"({"cmd":"x","args":"\u12G4"})", "invalid \\u escape at byte 19"},
        // What the engine's JSON writes for a string cut in the middle of a surrogate pair.
        {R"({"cmd":"x","args":"\ud800"})",
         "a lone surrogate \\uD800 (text must be whole characters) at byte 19"},
        {R"({"cmd":"x","args":"a\uDC00b"})",
         "a lone surrogate \\uDC00 (text must be whole characters) at byte 20"},
        {R"({"cmd":"x","args":"\ud800\u0041"})",
         "a lone surrogate \\uD800 (text must be whole characters) at byte 19"},
        {"{\"cmd\":\"x\",\"args\":\"\xc0\xaf\"}", "invalid UTF-8 at byte 19"},      // overlong
        {"{\"cmd\":\"x\",\"args\":\"\xed\xa0\x80\"}", "invalid UTF-8 at byte 19"},  // a surrogate
        {"{\"cmd\":\"x\",\"args\":\"\xf4\x90\x80\x80\"}", "invalid UTF-8 at byte 19"},
        {"{\"cmd\":\"x\",\"args\":\"\xe2\x82\"}", "invalid UTF-8 at byte 19"},  // cut short
        {"{\"cmd\":\"x\",\"args\":\"\xff\"}", "invalid UTF-8 at byte 19"},
        {R"({"cmd":"x","args":01})", "expected ',' or '}', found '1' at byte 19"},
        {R"({"cmd":"x","args":-})", "invalid number at byte 18"},
        {R"({"cmd":"x","args":1.})", "invalid number at byte 20"},
        {R"({"cmd":"x","args":1e400})", "a number out of range at byte 18"},
        {R"({"cmd":"x","args":+1})", "unexpected '+' at byte 18"},
    };
    for (const auto& [text, error] : cases) {
        const auto message = veneer::decode_invoke_text(text);
        ASSERT_FALSE(message.ok()) << text;
        EXPECT_EQ(message.error().message, "invalid bridge message: " + error) << text;
    }
}

// What the shell builds is what a JSON parser reads, for every kind of value and character;
// strings long enough to cross the eight-byte steps with a character at every offset.
TEST(BridgeMessageText, BuildsWhatTheTextSays) {
    // The numbers include the boundaries of the 64-bit ranges: the largest unsigned value and one
    // more, and the smallest signed value and one less. Duplicate names inside args are allowed
    // here, unlike in the message's own fields, and must give whatever json::parse gives.
    std::vector<std::string> values = {"0",
                                       "-0",
                                       "12",
                                       "-12",
                                       "18446744073709551615",
                                       "18446744073709551616",
                                       "-9223372036854775808",
                                       "-9223372036854775809",
                                       "1.5",
                                       "-2.5e-3",
                                       "1E3",
                                       "3.0",
                                       "true",
                                       "false",
                                       "null",
                                       "[]",
                                       "{}",
                                       R"({"a":{"b":[1,{"c":null}]}})",
                                       R"({"a":1,"a":2})",
                                       R"("caf\u00e9 \ud83d\ude00 \"q\" \\ \/ \b\f\n\r\t")",
                                       "\"ñandú 漢字 😀\"",
                                       R"({"\u006b":"\u0000"})",
                                       " [ 1 , 2 ] "};
    // Between 0 and 16 'a's come before each special character, so that character falls at every
    // offset across two eight-byte steps. The 20 'b's then carry the string past them.
    for (const char* special : {"\\n", "\\\"", "é", "漢", "😀"}) {
        for (std::size_t at = 0; at < 17; ++at)
            values.push_back("\"" + std::string(at, 'a') + special + std::string(20, 'b') + "\"");
    }
    for (const std::string& value : values) {
        const auto message = veneer::decode_invoke_text(R"({"cmd":"x","args":)" + value + "}");
        ASSERT_TRUE(message.ok()) << value << ": " << message.error().message;
        const json expected = json::parse(value);
        EXPECT_EQ(message->args, expected) << value;
        // nlohmann::json compares numbers by value across kinds, so this separate type check is
        // what catches "3.0" being built as an integer.
        EXPECT_EQ(message->args.type(), expected.type()) << value;
    }
}

TEST(BridgeMessageText, WhatACallBuildsIsBoundedByItsValues) {
    // Every value counts, and every member's name; the message's own object is the first.
    const auto zeros = [](std::size_t count) {
        // Builds a message whose args is an array of count zeros.
        std::string text = R"({"cmd":"x","args":[)";
        for (std::size_t i = 0; i < count; ++i)
            text += i ? ",0" : "0";
        return text + "]}";
    };
    // the object, the name "cmd" and its value, the name "args" and its array: five
    const std::size_t room = veneer::max_message_values - 5;
    // Five values already belong to the message, so an array of exactly room zeros fits and one
    // more zero is refused.
    EXPECT_TRUE(veneer::decode_invoke_text(zeros(room)).ok());
    for (const std::string& text :
         {zeros(room + 1), zeros(3 * veneer::max_message_values),
          R"({"cmd":"x","args":[)" + std::string(veneer::max_message_values / 3, '[') + "]}", [] {
              std::string members = R"({"cmd":"x","args":{)";
              for (std::size_t i = 0; i < veneer::max_message_values / 2; ++i)
                  members += (i ? ",\"" : "\"") + std::to_string(i) + "\":{}";
              return members + "}}";
          }()}) {
        const auto message = veneer::decode_invoke_text(text);
        ASSERT_FALSE(message.ok());
        // The prefix {"cmd":"x","args": fills bytes 0 to 17, and the opening bracket or brace sits
        // at 18. Only the nested-array text has '[' at byte 20, because the zero lists have ','
        // there and the members text has '0'. The nested text must therefore hit the depth limit
        // before the value limit.
        const bool deep = text[20] == '[';
        EXPECT_EQ(message.error().message,
                  deep ? veneer::too_deep_error : veneer::too_many_values_error);
    }
}

TEST(BridgeMessageText, SizeIsBoundedBeforeParsing) {
    // Not JSON at all: refused for its size before the parser would say so.
    const std::string over(veneer::max_message_size + 1, '[');
    // A run of brackets one byte over max_message_size is refused for its size and not for its
    // depth, so the size is checked before any parsing.
    const auto message = veneer::decode_invoke_text(over);
    ASSERT_FALSE(message.ok());
    EXPECT_EQ(message.error().message, veneer::too_large_error);
}

TEST(BridgeMessageText, TheBoundAdmitsAWriteOf100MiBAsBase64) {
    // {"cmd":"plugin:fs|write_file","args":{"path":<4 KiB>,"data":"<base64>","options":{...}}}
    constexpr std::size_t file = 100u << 20;
    // 100 MiB is 104,857,600 bytes. Base64 turns every three bytes into four characters, rounding
    // up, which gives 139,810,136. The path and other fields allow 4,352 more.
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
        // read records whether refuse_key called the reader. Wrong kinds and wrong lengths,
        // including 0, 19 and 200 MiB, are refused without reading. Only a length of 20 is read
        // and compared, and a one-character difference is still refused.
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
    // A key needs the "plugin:" prefix, a '|' separator and a non-empty family and command.
    for (const char* bad : {"window|show", "plugin:window", "plugin:|show", "plugin:window|", ""}) {
        EXPECT_FALSE(veneer::split_command_key(bad)) << bad;
    }
}

class Routing : public ::testing::Test {
  protected:
    // Registers one family, "app", holding a single no-op command, "ping".
    void SetUp() override {
        veneer::CommandTable table;
        table["ping"] = [](veneer::Invocation) {};
        registry.add_family("app", table);
    }
    veneer::Route route(std::string_view cmd) {
        return veneer::route_command(cmd, caller, authority, registry);
    }
    veneer::DecodedCall decode(std::string_view text) {
        return veneer::decode_call(text, caller, authority, registry);
    }
    const veneer::Caller caller{"main", "main", nullptr, true};
    veneer::AccessAuthority authority;  // grants nothing
    veneer::CommandRegistry registry;
};

// A plugin key meets the authority first, so a registered command and an unknown family get the
// same refusal, and the reply does not reveal whether the command exists.
TEST_F(Routing, PluginKeysMeetTheAuthorityBeforeTheirCommand) {
    EXPECT_EQ(route("plugin:app|ping").error, "Command plugin:app|ping not allowed by ACL");
    EXPECT_EQ(route("plugin:nothing|here").error, "Command plugin:nothing|here not allowed by ACL");
}

// A key without the plugin form bypasses the authority and fails the lookup, and "app|ping" lacks
// the prefix, so it is not the registered ping.
TEST_F(Routing, ACommandNobodyProvidesIsNotFound) {
    EXPECT_EQ(route("my_command").error, "Command my_command not found");
    EXPECT_EQ(route("app|ping").error, "Command app|ping not found");
}

// The command is judged once it is read, before the rest of the text: a refused call is
// answered for its command whatever follows it, and nothing of its arguments is read or built.
TEST_F(Routing, ARefusedCommandIsAnsweredBeforeTheRestIsRead) {
    // endless is an unclosed array of max_message_values zeros, which is not even valid JSON. many
    // holds twice the value limit in empty objects plus one more.
    const std::string endless = "[" + std::string(veneer::max_message_values, '0');
    const std::string many = [] {
        std::string text = "[";
        for (std::size_t i = 0; i < 2 * veneer::max_message_values; ++i)
            text += "{},";
        return text + "{}]";
    }();
    for (const std::string& args : {std::string("not json"), endless, many}) {
        EXPECT_EQ(decode(R"({"cmd":"plugin:app|ping","args":)" + args + "}").route.error,
                  "Command plugin:app|ping not allowed by ACL");
        EXPECT_EQ(decode(R"({"cmd":"nothing","args":)" + args + "}").route.error,
                  "Command nothing not found");
    }
    // A command that comes after the arguments meets its judge only once they are read.
    EXPECT_EQ(decode(R"({"args":)" + many + R"(,"cmd":"nothing"})").route.error,
              veneer::too_many_values_error);
}

TEST_F(Routing, AnAdmittedCommandGetsItsArgumentsOnceTheWholeTextIsSound) {
    veneer::GrantTable allowed;
    (void)allowed.insert("plugin:app|ping", std::vector<veneer::CommandGrant>{veneer::CommandGrant{
                                                std::nullopt,
                                                {veneer::LabelPattern::compile("main").value()},
                                                {},
                                                veneer::CallerOrigin::local()}});
    authority = veneer::AccessAuthority({}, std::move(allowed), {}, {}, {});
    const auto admitted = decode(R"({"cmd":"plugin:app|ping","args":{"a":[1]}})");
    ASSERT_NE(admitted.route.handler, nullptr) << admitted.route.error;
    EXPECT_EQ(admitted.args, (json{{"a", {1}}}));
    EXPECT_EQ(decode(R"({"cmd":"plugin:app|ping"})").args, json::object());
    // Once the command is admitted, the whole text must still be sound: the object ends at byte
    // 41, and the 't' after the space is at 43.
    const auto broken = decode(R"({"cmd":"plugin:app|ping","args":{"a":[1]}} trailing)");
    EXPECT_EQ(broken.route.handler, nullptr);
    EXPECT_EQ(broken.route.error, "invalid bridge message: text after the object at byte 43");
}

}  // namespace
