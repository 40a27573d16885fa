#include "posted_message.hpp"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "dispatch.hpp"
#include "mapped_text.hpp"

namespace veneer {
namespace {

Error refusal(std::string_view message) {
    return make_error(std::string(message));
}

VariantPtr member(GVariant* parameters, const char* name) {
    return VariantPtr(g_variant_lookup_value(parameters, name, nullptr));
}

// Nothing when the message is a dictionary with this run's key; the page's error otherwise.
std::optional<std::string> refuse(GVariant* parameters, std::string_view invoke_key,
                                  std::string& key_text) {
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_VARDICT))
        return "invalid bridge message: not an object";
    const VariantPtr key = member(parameters, wire::key_member);
    PostedKey posted;
    if (key) {
        posted.kind = g_variant_is_of_type(key.get(), G_VARIANT_TYPE_STRING)
                          ? PostedKey::Kind::string
                          : PostedKey::Kind::not_string;
        // The serialised size counts the closing NUL; only a string of the key's length is read.
        if (posted.kind == PostedKey::Kind::string)
            posted.length = g_variant_get_size(key.get()) - 1;
    }
    return refuse_key(posted, invoke_key, [&] {
        key_text = g_variant_get_string(key.get(), nullptr);
        return key_text;
    });
}

// The first member that is not one of `known`, for the error that names it.
std::optional<std::string> unexpected_member(GVariant* parameters,
                                             std::initializer_list<std::string_view> known) {
    GVariantIter members;
    g_variant_iter_init(&members, parameters);
    const char* name = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(&members, "{&sv}", &name, &value)) {
        g_variant_unref(value);
        if (std::find(known.begin(), known.end(), name) == known.end())
            return "invalid bridge message: unexpected field " + std::string(name);
    }
    return std::nullopt;
}

}  // namespace

Result<PostedCall> read_posted_call(GVariant* parameters, GUnixFDList* files,
                                    std::string_view invoke_key) {
    PostedCall call;
    if (auto refused = refuse(parameters, invoke_key, call.key))
        return refusal(*refused);
    if (auto unexpected =
            unexpected_member(parameters, {wire::key_member, wire::body_member, wire::file_member,
                                           wire::document_member, wire::address_member}))
        return refusal(*unexpected);
    const auto text_member = [&](const char* name, std::string& out) -> std::optional<std::string> {
        const auto value = member(parameters, name);
        if (!value)
            return "invalid bridge message: missing " + std::string(name);
        if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING))
            return "invalid bridge message: " + std::string(name) + " must be a string";
        gsize length = 0;
        const char* text = g_variant_get_string(value.get(), &length);
        out.assign(text, length);
        return std::nullopt;
    };
    if (auto refused = text_member(wire::document_member, call.document))
        return refusal(*refused);
    if (call.document.empty() || call.document.size() > max_document_name)
        return refusal("invalid bridge message: document must be a name of 1 to 64 bytes");
    if (auto refused = text_member(wire::address_member, call.address))
        return refusal(*refused);
    call.body = member(parameters, wire::body_member);
    const auto file = member(parameters, wire::file_member);
    if (call.body && file)
        return refusal("invalid bridge message: both body and file");
    if (file) {
        if (!g_variant_is_of_type(file.get(), G_VARIANT_TYPE_HANDLE))
            return refusal("invalid bridge message: file must be a descriptor");
        const gint32 index = g_variant_get_handle(file.get());
        if (files == nullptr || index < 0 || index >= g_unix_fd_list_get_length(files))
            return refusal("invalid bridge message: the message holds no descriptor " +
                           std::to_string(index));
        call.file = UniqueFd(g_unix_fd_list_get(files, index, nullptr));
        auto size = MappedText::sealed_size(call.file);
        if (!size)
            return refusal("invalid bridge message: " + size.error().message);
        if (*size > max_message_size)
            return refusal(too_large_error);
        call.file_size = *size;
        return call;
    }
    if (!call.body)
        return refusal("invalid bridge message: missing body");
    if (!g_variant_is_of_type(call.body.get(), G_VARIANT_TYPE_BYTESTRING))
        return refusal("invalid bridge message: body must be a string");
    if (g_variant_get_size(call.body.get()) > max_message_size)
        return refusal(too_large_error);
    gsize size = 0;
    const auto* text =
        static_cast<const char*>(g_variant_get_fixed_array(call.body.get(), &size, sizeof(char)));
    call.text = std::string_view(text != nullptr ? text : "", size);
    return call;
}

bool has_invoke_key(GVariant* parameters, std::string_view invoke_key) {
    std::string key;
    return !refuse(parameters, invoke_key, key);
}

Result<PostedNote> read_posted_note(GVariant* parameters, std::string_view invoke_key) {
    std::string key;
    if (auto refused = refuse(parameters, invoke_key, key))
        return refusal(*refused);
    const auto length = member(parameters, wire::length_member);
    const auto digest = member(parameters, wire::digest_member);
    gsize size = 0;
    const void* bytes = digest && g_variant_is_of_type(digest.get(), G_VARIANT_TYPE_BYTESTRING)
                            ? g_variant_get_fixed_array(digest.get(), &size, 1)
                            : nullptr;
    if (!length || !g_variant_is_of_type(length.get(), G_VARIANT_TYPE_UINT64) ||
        size != wire::digest_size ||
        unexpected_member(parameters, {wire::key_member, wire::length_member, wire::digest_member}))
        return refusal("invalid download note");
    PostedNote note;
    note.length = g_variant_get_uint64(length.get());
    std::memcpy(note.digest.data(), bytes, size);
    return note;
}

}  // namespace veneer
