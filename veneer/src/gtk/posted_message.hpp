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

// Lengths of JavaScript strings, read in the engine without converting the text. Main thread.
class StringLengths {
  public:
    // The length in characters of a string value; nothing for any other value.
    std::optional<std::size_t> of(JSCValue* value);

  private:
    GObjectPtr<JSCValue> length_of_;  // a function of the posted values' context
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
Result<PostedMessage> read_posted_message(StringLengths& lengths, JSCValue* value,
                                          std::string_view invoke_key);

}  // namespace veneer::gtk
