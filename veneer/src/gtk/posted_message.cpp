#include "posted_message.hpp"

#include <cstring>

#include "../dispatch.hpp"

namespace veneer::gtk {
namespace {

GObjectPtr<JSCValue> property(JSCValue* object, const char* name) {
    return GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(object, name));
}

Error refusal(std::string_view message) {
    return make_error(std::string(message));
}

// Only "key" and "body" beside each other: anything else would be silently dropped.
std::optional<std::string> unexpected_member(JSCValue* object) {
    std::unique_ptr<char*, decltype(&g_strfreev)> names(
        jsc_value_object_enumerate_properties(object), &g_strfreev);
    for (char** name = names.get(); name && *name; ++name) {
        if (std::strcmp(*name, "key") != 0 && std::strcmp(*name, "body") != 0) {
            return std::string(*name);
        }
    }
    return std::nullopt;
}

std::unique_ptr<GBytes, GBytesDeleter> as_bytes(char* text) {
    const std::size_t size = std::strlen(text);
    return std::unique_ptr<GBytes, GBytesDeleter>(g_bytes_new_take(text, size));
}

}  // namespace

std::optional<std::size_t> StringLengths::of(JSCValue* value) {
    if (!jsc_value_is_string(value)) {
        return std::nullopt;
    }
    JSCContext* context = jsc_value_get_context(value);
    if (!length_of_ || jsc_value_get_context(length_of_.get()) != context) {
        length_of_ =
            GObjectPtr<JSCValue>::adopt(jsc_context_evaluate(context, "(text) => text.length", -1));
    }
    auto length =
        GObjectPtr<JSCValue>::adopt(jsc_value_function_callv(length_of_.get(), 1, &value));
    return static_cast<std::size_t>(jsc_value_to_double(length.get()));
}

std::string_view PostedMessage::view() const {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(text.get(), &size));
    return {data, size};
}

Result<PostedMessage> read_posted_message(StringLengths& lengths, JSCValue* value,
                                          std::string_view invoke_key) {
    if (!jsc_value_is_object(value) || jsc_value_is_array(value)) {
        return refusal("invalid bridge message: not an object");
    }
    const auto key = property(value, "key");
    PostedKey posted;
    if (!jsc_value_is_undefined(key.get())) {
        const auto length = lengths.of(key.get());
        posted.kind = length ? PostedKey::Kind::string : PostedKey::Kind::not_string;
        posted.length = length.value_or(0);
    }
    PostedMessage message;
    const auto read_key = [&] {
        GString text(jsc_value_to_string(key.get()));
        message.key = text.get();
        return message.key;
    };
    if (auto refused = refuse_key(posted, invoke_key, read_key)) {
        return refusal(*refused);
    }

    const auto body = property(value, "body");
    if (jsc_value_is_undefined(body.get())) {
        char* text = jsc_value_to_json(value, 0);
        if (text == nullptr) {  // too deep for the engine, or cyclic
            jsc_context_clear_exception(jsc_value_get_context(value));
            return refusal("invalid bridge message: not representable as JSON");
        }
        message.text = as_bytes(text);
    } else {
        const auto length = lengths.of(body.get());
        if (!length) {
            return refusal("invalid bridge message: body must be a string");
        }
        // A character takes at least one byte of UTF-8: too long here is too large there.
        if (*length > max_message_size) {
            return refusal(too_large_error);
        }
        if (auto name = unexpected_member(value)) {
            return refusal("invalid bridge message: unexpected field " + *name);
        }
        message.text = as_bytes(jsc_value_to_string(body.get()));
    }
    if (message.view().size() > max_message_size) {
        return refusal(too_large_error);
    }
    return message;
}

}  // namespace veneer::gtk
