// What the bridge's handler reads of a posted value, in the order that keeps a forged message
// cheap: its form and its key member first, then the size of its body, and only then the body's
// text. A message without this run's key costs a few property reads, whatever it holds.
#pragma once

#include <jsc/jsc.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gobject.hpp"
#include "veneer/result.hpp"

namespace veneer::gtk {

// Reads the members of posted values in the engine, each with one call of a small function of
// the values' context, so that what is not needed is never converted. Main thread.
class MessageInspector {
  public:
    // The key member: the string itself when it has `key_length` characters; otherwise its
    // length, -1 when it is absent or -2 when it is not a string.
    GObjectPtr<JSCValue> key(JSCValue* message, std::size_t key_length);
    // The body member: the string itself, or -1 when it is absent, -2 when it is not a string,
    // -3 when it is longer than `max_length` and -4 when the message has other members.
    GObjectPtr<JSCValue> body(JSCValue* message, std::size_t max_length);

  private:
    GObjectPtr<JSCValue> call(GObjectPtr<JSCValue>& function, const char* source, JSCValue* message,
                              double bound);
    GObjectPtr<JSCValue> key_of_;
    GObjectPtr<JSCValue> body_of_;
};

struct GBytesDeleter {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};

struct PostedMessage {
    std::string key;                              // this run's
    std::unique_ptr<GBytes, GBytesDeleter> text;  // the message as JSON text
    std::string_view view() const;
};

// A posted message is either the bridge script's {key, body}, body being the JSON text of
// {cmd, args, options}, or a message object {cmd, args, options, key} of its own. Gives its text
// once the key is this run's and the size is within bounds; the page's error otherwise.
Result<PostedMessage> read_posted_message(MessageInspector& inspector, JSCValue* value,
                                          std::string_view invoke_key);

}  // namespace veneer::gtk
