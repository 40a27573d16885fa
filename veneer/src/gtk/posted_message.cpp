/*
 * Turns a value the page posted to the bridge into its JSON text, or refuses it with an error the
 * page is shown. Two small script functions run in the value's own JavaScript context and report
 * its key and body members as a string or a negative code, so a value with the wrong key is never
 * converted to text. read_posted_message turns those codes into refusals, and MessageInspector
 * keeps each function until messages come from another context.
 */
#include "posted_message.hpp"

#include <cstring>

#include "../dispatch.hpp"

namespace veneer::gtk {
namespace {

Error refusal(std::string_view message) {
    return make_error(std::string(message));
}

// The first member beside "key" and "body", for the error that names it.
std::string unexpected_member(JSCValue* object) {
    // The names come as a NULL-terminated array freed with g_strfreev; a null array yields an
    // empty name.
    std::unique_ptr<char*, decltype(&g_strfreev)> names(
        jsc_value_object_enumerate_properties(object), &g_strfreev);
    for (char** name = names.get(); name && *name; ++name) {
        if (std::strcmp(*name, "key") != 0 && std::strcmp(*name, "body") != 0) {
            return *name;
        }
    }
    return {};
}

// The bytes take over `text` and free it when their last reference goes; the size leaves out the
// terminating NUL.
std::unique_ptr<GBytes, GBytesDeleter> as_bytes(char* text) {
    const std::size_t size = std::strlen(text);
    return std::unique_ptr<GBytes, GBytesDeleter>(g_bytes_new_take(text, size));
}

// A result that is no number (the function threw) reads as 0: a key of no length, a body of the
// wrong type.
int code_of(JSCValue* value) {
    // A whole number such as 5.0 reads as 5.
    return jsc_value_is_number(value) ? static_cast<int>(jsc_value_to_double(value)) : 0;
}

// The key is returned only when its length matches, so a wrong key is never copied out: with an
// expected length of 32, the key "abcde" yields 5.
constexpr const char* key_of_source = R"((message, length) => {
  const key = message.key;
  if (key === undefined) return -1;
  if (typeof key !== "string") return -2;
  return key.length === length ? key : key.length;
})";

// Other members are looked for only in a message with this run's key.
constexpr const char* body_of_source = R"((message, max) => {
  const body = message.body;
  if (body === undefined) return -1;
  if (typeof body !== "string") return -2;
  if (body.length > max) return -3;
  for (const name in message) {
    if (name !== "key" && name !== "body") return -4;
  }
  return body;
})";

}  // namespace

GObjectPtr<JSCValue> MessageInspector::call(GObjectPtr<JSCValue>& function, const char* source,
                                            JSCValue* message, double bound) {
    JSCContext* context = jsc_value_get_context(message);
    // Each function is compiled once for a context; a message from another context, such as a
    // newly loaded page, compiles it again and replaces the kept one.
    if (!function || jsc_value_get_context(function.get()) != context) {
        function = GObjectPtr<JSCValue>::adopt(jsc_context_evaluate(context, source, -1));
    }
    return GObjectPtr<JSCValue>::adopt(jsc_value_function_call(
        function.get(), JSC_TYPE_VALUE, message, G_TYPE_DOUBLE, bound, G_TYPE_NONE));
}

GObjectPtr<JSCValue> MessageInspector::key(JSCValue* message, std::size_t key_length) {
    return call(key_of_, key_of_source, message, static_cast<double>(key_length));
}

GObjectPtr<JSCValue> MessageInspector::body(JSCValue* message, std::size_t max_length) {
    return call(body_of_, body_of_source, message, static_cast<double>(max_length));
}

std::string_view PostedMessage::view() const {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(text.get(), &size));
    return {data, size};
}

Result<PostedMessage> read_posted_message(MessageInspector& inspector, JSCValue* value,
                                          std::string_view invoke_key) {
    if (!jsc_value_is_object(value) || jsc_value_is_array(value)) {
        return refusal("invalid bridge message: not an object");
    }
    const auto key = inspector.key(value, invoke_key.size());
    // The default stands for a string of the expected length; it holds when the key came back as a
    // string.
    PostedKey posted{PostedKey::Kind::string, invoke_key.size()};
    if (!jsc_value_is_string(key.get())) {
        const int code = code_of(key.get());
        posted.kind = code == -1   ? PostedKey::Kind::absent
                      : code == -2 ? PostedKey::Kind::not_string
                                   : PostedKey::Kind::string;
        // A code of 5 reads as a string of 5 characters, and a thrown function's 0 as a string of
        // no length, both of which refuse_key can compare with the expected length.
        posted.length = code < 0 ? 0 : static_cast<std::size_t>(code);
    }
    PostedMessage message;
    // The key is converted only if refuse_key calls this.
    const auto read_key = [&] {
        GString text(jsc_value_to_string(key.get()));
        message.key = text.get();
        return message.key;
    };
    if (auto refused = refuse_key(posted, invoke_key, read_key)) {
        return refusal(*refused);
    }

    // A character takes at least one byte of UTF-8: too long there is too large here.
    const auto body = inspector.body(value, max_message_size);
    if (jsc_value_is_string(body.get())) {
        message.text = as_bytes(jsc_value_to_string(body.get()));
    } else {
        switch (code_of(body.get())) {
            // Without a body, the whole value is the message and becomes its JSON text.
            case -1: {  // a message object of its own
                char* text = jsc_value_to_json(value, 0);
                if (text == nullptr) {  // too deep for the engine, or cyclic
                    // The failed conversion leaves an exception pending in the page's context; it
                    // is cleared before the refusal.
                    jsc_context_clear_exception(jsc_value_get_context(value));
                    return refusal("invalid bridge message: not representable as JSON");
                }
                message.text = as_bytes(text);
                break;
            }
            case -3:
                return refusal(too_large_error);
            case -4:
                return refusal("invalid bridge message: unexpected field " +
                               unexpected_member(value));
            default:
                return refusal("invalid bridge message: body must be a string");
        }
    }
    // The limit counts bytes of UTF-8: a body of 1000 characters of three bytes each passes the
    // script's check at a limit of 2000 but is 3000 bytes here. JSON text made from a message
    // object is checked only here.
    if (message.view().size() > max_message_size) {
        return refusal(too_large_error);
    }
    return message;
}

}  // namespace veneer::gtk
