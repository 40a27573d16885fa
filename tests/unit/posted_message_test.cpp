#include "posted_message.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "dispatch.hpp"
#include "download_notes.hpp"

namespace {

constexpr std::string_view key = "0123456789abcdefghij";

using veneer::VariantPtr;

// An a{sv} message of the given members, as the web-process extension sends one.
struct Members {
    GVariantBuilder builder;
    Members() { g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT); }
    Members& add(const char* name, GVariant* value) {
        g_variant_builder_add(&builder, "{sv}", name, value);
        return *this;
    }
    VariantPtr done() { return VariantPtr(g_variant_ref_sink(g_variant_builder_end(&builder))); }
};

GVariant* bytes(std::string_view text) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size(), 1);
}

GVariant* string(std::string_view text) {
    return g_variant_new_string(std::string(text).c_str());
}

std::string error_of(GVariant* message) {
    const auto call = veneer::read_posted_call(message, key);
    return call.ok() ? "read" : call.error().message;
}

TEST(PostedCall, TheKeyIsJudgedBeforeTheForm) {
    const std::string other_key(key.size(), 'x');
    struct Case {
        const char* name;
        VariantPtr message;
        std::string error;
    };
    Case cases[] = {
        {"no message", nullptr, "invalid bridge message: not an object"},
        {"a string", VariantPtr(g_variant_ref_sink(string("{}"))),
         "invalid bridge message: not an object"},
        {"no key", Members().add("body", bytes("{}")).done(), "Invalid invoke key"},
        {"a key that is no string", Members().add("key", g_variant_new_double(7)).done(),
         "invalid bridge message: key must be a string"},
        {"a key one character short", Members().add("key", string(key.substr(1))).done(),
         "Invalid invoke key"},
        {"another key", Members().add("key", string(other_key)).done(), "Invalid invoke key"},
        // Without the key, nothing else is looked at.
        {"no key and anything",
         Members().add("body", g_variant_new_double(1)).add("x", bytes("")).done(),
         "Invalid invoke key"},
        {"the key and another member",
         Members().add("key", string(key)).add("body", bytes("{}")).add("cmd", string("x")).done(),
         "invalid bridge message: unexpected field cmd"},
        {"the key and no body", Members().add("key", string(key)).done(),
         "invalid bridge message: missing body"},
        {"a body that is no text",
         Members().add("key", string(key)).add("body", g_variant_new_double(5)).done(),
         "invalid bridge message: body must be a string"},
        {"a document that is no number",
         Members()
             .add("key", string(key))
             .add("body", bytes("{}"))
             .add("document", string("1"))
             .done(),
         "invalid bridge message: document must be a number"},
        {"a body that is a string value",
         Members().add("key", string(key)).add("body", string("{}")).done(),
         "invalid bridge message: body must be a string"},
    };
    for (Case& c : cases) {
        EXPECT_EQ(error_of(c.message.get()), c.error) << c.name;
    }
}

TEST(PostedCall, TheTextStaysInTheMessage) {
    const std::string text = R"({"cmd":"no_such","args":{},"options":{}})";
    auto message = Members()
                       .add("key", string(key))
                       .add("body", bytes(text))
                       .add("document", g_variant_new_uint64(3))
                       .done();
    auto call = veneer::read_posted_call(message.get(), key);
    ASSERT_TRUE(call.ok()) << call.error().message;
    EXPECT_EQ(call->key, key);
    EXPECT_EQ(call->document, 3u);
    EXPECT_EQ(call->text, text);
    message.reset();  // the call keeps the bytes it points into
    EXPECT_EQ(call->text, text);
}

TEST(PostedCall, ABodyOverTheBoundIsRefusedUnread) {
    for (const std::size_t size : {veneer::max_message_size, veneer::max_message_size + 1}) {
        // Zeroed pages the test never touches: only the size is looked at.
        GBytes* data = g_bytes_new_take(g_malloc0(size), size);
        auto message =
            Members()
                .add("key", string(key))
                .add("body", g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, data, TRUE))
                .done();
        g_bytes_unref(data);
        const auto call = veneer::read_posted_call(message.get(), key);
        EXPECT_EQ(call.ok(), size == veneer::max_message_size) << size;
        if (!call.ok()) {
            EXPECT_EQ(call.error().message, veneer::too_large_error);
        }
    }
}

TEST(PostedCall, TheWebProcessRefusesATooLargeTextWithTheWindowsWords) {
    const auto answer = nlohmann::json::parse(veneer::wire::too_large_answer);
    EXPECT_EQ(answer, nlohmann::json({{"ok", false}, {"error", veneer::too_large_error}}));
}

TEST(PostedNote, NamesItsAddressByLengthAndDigest) {
    const std::string address = "data:text/plain,hello";
    const veneer::Digest digest = veneer::digest_of(address);
    auto note =
        Members()
            .add("key", string(key))
            .add("length", g_variant_new_uint64(address.size()))
            .add("digest", bytes({reinterpret_cast<const char*>(digest.data()), digest.size()}))
            .done();
    const auto read = veneer::read_posted_note(note.get(), key);
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(read->length, address.size());
    EXPECT_EQ(read->digest, digest);

    EXPECT_EQ(veneer::read_posted_note(note.get(), std::string(key.size(), 'x')).error().message,
              "Invalid invoke key");
    auto short_digest = Members()
                            .add("key", string(key))
                            .add("length", g_variant_new_uint64(1))
                            .add("digest", bytes("abc"))
                            .done();
    EXPECT_EQ(veneer::read_posted_note(short_digest.get(), key).error().message,
              "invalid download note");
}

}  // namespace
