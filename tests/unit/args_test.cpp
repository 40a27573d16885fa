/*
 * Exercises ArgReader, which reads named, typed fields from a JSON arguments value and records
 * only the first failure. Each test wraps a json value in a reader, calls required, optional or
 * any with a target type, and then checks the returned value against ok() and error(). A failed
 * read returns the type's default value, and its error text names the argument and the expected
 * type. Later failures, including an explicit fail(), leave that first message in place. Arguments
 * that are neither an object nor null make every read fail with one fixed message.
 */
#include "../commands/args.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using nlohmann::json;
using veneer::ArgReader;

// Covers each type the other tests read, all through one reader. The extra "unknown" key shows
// that fields nobody reads cause no error, so ok() stays true after all the reads.
TEST(ArgReader, ReadsEachTypeAndIgnoresExtraFields) {
    // Each pair of braces is a key and a value, so nlohmann builds an object. "paths" becomes an
    // array and "payload" a nested object, which required<json> hands back unchanged.
    const json args = {{"title", "Ostrel"},     {"width", 1024.5},
                       {"resizable", true},     {"rid", 7},
                       {"offset", -3},          {"paths", {"a", "/b"}},
                       {"payload", {{"k", 1}}}, {"unknown", "ignored"}};
    ArgReader reader(args);
    EXPECT_EQ(reader.required<std::string>("title"), "Ostrel");
    EXPECT_EQ(reader.required<double>("width"), 1024.5);
    EXPECT_TRUE(reader.required<bool>("resizable"));
    EXPECT_EQ(reader.required<std::uint32_t>("rid"), 7u);
    EXPECT_EQ(reader.required<std::int64_t>("offset"), -3);
    EXPECT_EQ(reader.required<std::vector<std::string>>("paths"),
              (std::vector<std::string>{"a", "/b"}));
    EXPECT_EQ(reader.required<json>("payload"), (json{{"k", 1}}));
    EXPECT_TRUE(reader.ok()) << reader.error();
}

TEST(ArgReader, NamesTheMissingArgument) {
    // An empty object, an object holding only other keys, an explicit null and a null document all
    // count as a missing argument. A null document is treated as empty, not as the non-object
    // input that fails every read in the last test.
    const json cases[] = {json::object(), json{{"height", 600}}, json{{"width", nullptr}},
                          json(nullptr)};
    for (const json& args : cases) {
        ArgReader reader(args);
        // A failed required read returns the type's zero value instead of throwing.
        EXPECT_EQ(reader.required<double>("width"), 0);
        EXPECT_FALSE(reader.ok()) << args.dump();
        EXPECT_EQ(reader.error(), "missing argument 'width'") << args.dump();
    }
}

TEST(ArgReader, NamesTheWronglyTypedArgument) {
    // Each case pairs a stored value with a reader for one target type. Because the lambdas
    // capture nothing, they convert to this plain function pointer, so readers of different types
    // fit in one array.
    struct Case {
        json value;
        std::string (*read)(ArgReader&);
        const char* error;
    };
    // Each lambda turns its result into text only so that all readers share one signature; the
    // test throws the result away.
    auto as_number = [](ArgReader& r) { return std::to_string(r.required<double>("a")); };
    auto as_string = [](ArgReader& r) { return r.required<std::string>("a"); };
    auto as_bool = [](ArgReader& r) { return std::to_string(r.required<bool>("a")); };
    auto as_id = [](ArgReader& r) { return std::to_string(r.required<std::uint32_t>("a")); };
    auto as_count = [](ArgReader& r) { return std::to_string(r.required<std::uint64_t>("a")); };
    auto as_list = [](ArgReader& r) {
        return std::to_string(r.required<std::vector<std::string>>("a").size());
    };
    // The id reader rejects a fraction, a negative value, one past 4294967295 and a numeric
    // string. The count reader's message names only the lower bound.
    const Case cases[] = {
        {"800", as_number, "argument 'a' must be a number"},
        {true, as_number, "argument 'a' must be a number"},
        {json::array({1}), as_number, "argument 'a' must be a number"},
        {5, as_string, "argument 'a' must be a string"},
        {json::object(), as_string, "argument 'a' must be a string"},
        {1, as_bool, "argument 'a' must be a boolean"},
        {"true", as_bool, "argument 'a' must be a boolean"},
        {1.5, as_id, "argument 'a' must be an integer from 0 to 4294967295"},
        {-1, as_id, "argument 'a' must be an integer from 0 to 4294967295"},
        {4294967296LL, as_id, "argument 'a' must be an integer from 0 to 4294967295"},
        {"7", as_id, "argument 'a' must be an integer from 0 to 4294967295"},
        {-2, as_count, "argument 'a' must be a non-negative integer"},
        {"a/b", as_list, "argument 'a' must be an array of strings"},
        {json::array({"a", 2}), as_list, "argument 'a' must be an array of strings"},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh reader, because a reader keeps its first error and a shared one
        // would report the first case's message every time.
        const json args = {{"a", c.value}};
        ArgReader reader(args);
        c.read(reader);
        EXPECT_FALSE(reader.ok()) << c.value.dump();
        EXPECT_EQ(reader.error(), c.error) << c.value.dump();
    }
}

// Integer targets accept a float with no fractional part, and also accept values up to each type's
// upper end.
TEST(ArgReader, IntegersMayBeWrittenAsWholeFloatsWithinRange) {
    const json args = {{"whole", 3.0},
                       {"largest", std::numeric_limits<std::uint32_t>::max()},
                       {"big", 9007199254740991ULL}};
    ArgReader reader(args);
    EXPECT_EQ(reader.required<std::uint32_t>("whole"), 3u);
    EXPECT_EQ(reader.required<std::uint32_t>("largest"), 4294967295u);
    EXPECT_EQ(reader.required<std::uint64_t>("big"), 9007199254740991ULL);
    EXPECT_TRUE(reader.ok()) << reader.error();
}

TEST(ArgReader, KeepsTheFirstErrorOfACall) {
    const json args = {{"width", "wide"}};
    ArgReader reader(args);
    // This read fails with a type error. The read of an absent key and the fail() call after it
    // must not overwrite that message.
    reader.required<double>("width");
    reader.required<double>("height");
    reader.fail("a later complaint");
    EXPECT_EQ(reader.error(), "argument 'width' must be a number");
}

// optional returns nullopt without failing when the key is absent or null. A present value of the
// wrong type also returns nullopt but sets the error, so callers still have to check ok().
TEST(ArgReader, OptionalArgumentsMayBeAbsentOrNullButNotMistyped) {
    const json args = {{"label", "main"}, {"none", nullptr}, {"count", "two"}};
    ArgReader reader(args);
    EXPECT_EQ(reader.optional<std::string>("label"), "main");
    EXPECT_EQ(reader.optional<std::string>("absent"), std::nullopt);
    EXPECT_EQ(reader.optional<std::string>("none"), std::nullopt);
    // Checked before the mistyped read, because after that read ok() is false.
    EXPECT_TRUE(reader.ok());
    EXPECT_EQ(reader.optional<double>("count"), std::nullopt);
    EXPECT_EQ(reader.error(), "argument 'count' must be a number");
}

// any never fails: a missing key reads as a default-constructed json, which is null.
TEST(ArgReader, AnyValueReadsAbsentAsNull) {
    const json args = {{"payload", {1, "two"}}};
    ArgReader reader(args);
    EXPECT_EQ(reader.any("payload"), json::array({1, "two"}));
    EXPECT_EQ(reader.any("absent"), json());
    EXPECT_TRUE(reader.ok());
}

TEST(ArgReader, ArgumentsThatAreNotAnObjectFailEveryRead) {
    // A number, a string and an array each fail even through optional, which otherwise tolerates
    // an absent key.
    for (const json& args : {json(5), json("width"), json::array({800, 600})}) {
        ArgReader reader(args);
        EXPECT_EQ(reader.optional<std::string>("label"), std::nullopt);
        EXPECT_FALSE(reader.ok()) << args.dump();
        EXPECT_EQ(reader.error(), "arguments must be an object");
    }
}

}  // namespace
