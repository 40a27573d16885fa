#include "posted_message.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>

#include "dispatch.hpp"
#include "download_notes.hpp"
#include "mapped_text.hpp"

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

// The key and who made the call, as the extension sends them with every call; a member given as
// nullptr is left out.
Members call_members(GVariant* document = string("0123456789abcdef-1"),
                     GVariant* address = string("https://ostrel.test/")) {
    Members members;
    members.add("key", string(key));
    if (document != nullptr)
        members.add("document", document);
    if (address != nullptr)
        members.add("address", address);
    return members;
}

std::string error_of(GVariant* message, GUnixFDList* files = nullptr) {
    const auto call = veneer::read_posted_call(message, files, key);
    return call.ok() ? "read" : call.error().message;
}

// A memory file holding `text`, sealed as the extension seals one, or not.
veneer::UniqueFd memory_file(std::string_view text, bool sealed) {
    veneer::UniqueFd file(memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    EXPECT_EQ(write(file.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    if (sealed) {
        EXPECT_EQ(fcntl(file.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK), 0);
    }
    return file;
}

struct FdList {
    GUnixFDList* list = g_unix_fd_list_new();
    ~FdList() { g_object_unref(list); }
    FdList& add(const veneer::UniqueFd& file) {
        EXPECT_GE(g_unix_fd_list_append(list, file.get(), nullptr), 0);
        return *this;
    }
};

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
         call_members().add("body", bytes("{}")).add("cmd", string("x")).done(),
         "invalid bridge message: unexpected field cmd"},
        {"the key and no body", call_members().done(), "invalid bridge message: missing body"},
        {"a body that is no text", call_members().add("body", g_variant_new_double(5)).done(),
         "invalid bridge message: body must be a string"},
        {"no document", call_members(nullptr).add("body", bytes("{}")).done(),
         "invalid bridge message: missing document"},
        {"a document that is no name",
         call_members(g_variant_new_uint64(1)).add("body", bytes("{}")).done(),
         "invalid bridge message: document must be a string"},
        {"a document name too long",
         call_members(string(std::string(65, 'd'))).add("body", bytes("{}")).done(),
         "invalid bridge message: document must be a name of 1 to 64 bytes"},
        {"no address", call_members(string("d-1"), nullptr).add("body", bytes("{}")).done(),
         "invalid bridge message: missing address"},
        {"an address that is no text",
         call_members(string("d-1"), g_variant_new_int32(3)).add("body", bytes("{}")).done(),
         "invalid bridge message: address must be a string"},
        {"a body that is a string value", call_members().add("body", string("{}")).done(),
         "invalid bridge message: body must be a string"},
        {"a file that is no descriptor", call_members().add("file", g_variant_new_int32(0)).done(),
         "invalid bridge message: file must be a descriptor"},
        {"a file the message does not hold",
         call_members().add("file", g_variant_new_handle(0)).done(),
         "invalid bridge message: the message holds no descriptor 0"},
        {"a body and a file",
         call_members().add("body", bytes("{}")).add("file", g_variant_new_handle(0)).done(),
         "invalid bridge message: both body and file"},
    };
    for (Case& c : cases) {
        EXPECT_EQ(error_of(c.message.get()), c.error) << c.name;
    }
}

TEST(PostedCall, TheTextStaysInTheMessage) {
    const std::string text = R"({"cmd":"no_such","args":{},"options":{}})";
    auto message = call_members().add("body", bytes(text)).done();
    auto call = veneer::read_posted_call(message.get(), nullptr, key);
    ASSERT_TRUE(call.ok()) << call.error().message;
    EXPECT_EQ(call->key, key);
    EXPECT_EQ(call->document, "0123456789abcdef-1");
    EXPECT_EQ(call->address, "https://ostrel.test/");
    EXPECT_EQ(call->text, text);
    EXPECT_FALSE(call->file);
    message.reset();  // the call keeps the bytes it points into
    EXPECT_EQ(call->text, text);
}

// A large text comes in a memory file that its sender can no longer change: the window maps it
// where it reads it; any other descriptor is refused unread.
TEST(PostedCall, ALargeTextComesInASealedMemoryFile) {
    const std::string text = R"({"cmd":"no_such","args":")" + std::string(100'000, 'a') + "\"}";
    const auto sealed = memory_file(text, true);
    FdList files;
    files.add(sealed);
    auto message = call_members().add("file", g_variant_new_handle(0)).done();
    auto call = veneer::read_posted_call(message.get(), files.list, key);
    ASSERT_TRUE(call.ok()) << call.error().message;
    ASSERT_TRUE(call->file);
    EXPECT_EQ(call->size(), text.size());
    auto mapped = veneer::MappedText::map(call->file, call->file_size);
    ASSERT_TRUE(mapped.ok()) << mapped.error().message;
    EXPECT_EQ(mapped->text(), text);

    const auto unsealed = memory_file(text, false);
    char plain_name[] = "/tmp/posted-XXXXXX";
    const veneer::UniqueFd plain(mkstemp(plain_name));
    unlink(plain_name);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const veneer::UniqueFd reading(pipe_ends[0]), writing(pipe_ends[1]);
    for (const veneer::UniqueFd* file : {&unsealed, &plain, &reading}) {
        FdList other;
        other.add(*file);
        EXPECT_EQ(error_of(message.get(), other.list),
                  "invalid bridge message: the call's file is not a sealed memory file");
    }
}

TEST(PostedCall, ABodyOverTheBoundIsRefusedUnread) {
    for (const std::size_t size : {veneer::max_message_size, veneer::max_message_size + 1}) {
        // Zeroed pages the test never touches: only the size is looked at.
        GBytes* data = g_bytes_new_take(g_malloc0(size), size);
        auto message =
            call_members()
                .add("body", g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, data, TRUE))
                .done();
        g_bytes_unref(data);
        const auto call = veneer::read_posted_call(message.get(), nullptr, key);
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
