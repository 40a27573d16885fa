// What the window reads of a message from the shell's web-process extension (see wire.hpp), in
// the order that keeps a forged message cheap: its form and its key member first, then the size
// of its body, and only then the body. A message without this run's key costs a look-up or two,
// whatever it holds.
#pragma once

#include <glib.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "digest.hpp"
#include "veneer/result.hpp"
#include "wire.hpp"

namespace veneer {

struct VariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// A call: its JSON text, which stays in the message's own memory.
struct PostedCall {
    std::string key;             // this run's
    std::uint64_t document = 0;  // 0 when the message names none
    VariantPtr body;             // the bytes `text` points into
    std::string_view text;
};

// A download note: which address a clicked download link named.
struct PostedNote {
    std::uint64_t length = 0;
    Digest digest{};
};

// The call's text once the key is this run's, the form right and the size within bounds; the
// page's error otherwise.
Result<PostedCall> read_posted_call(GVariant* parameters, std::string_view invoke_key);

// The note once the key is this run's and the form right.
Result<PostedNote> read_posted_note(GVariant* parameters, std::string_view invoke_key);

}  // namespace veneer
