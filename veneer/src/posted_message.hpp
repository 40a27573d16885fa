// What the window reads of a message from the shell's web-process extension (see wire.hpp), in
// the order that keeps a forged message cheap: its form and its key member first, then the size
// of its body, and only then the body. A message without this run's key costs a look-up or two,
// whatever it holds.
#pragma once

#include <gio/gunixfdlist.h>
#include <glib.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "digest.hpp"
#include "unique_fd.hpp"
#include "veneer/result.hpp"
#include "wire.hpp"

namespace veneer {

struct VariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// A call: its JSON text, which stays in the message's own memory or in the memory file it came
// in, and who made it.
struct PostedCall {
    std::string key;       // this run's
    std::string document;  // the top frame's document that made the call, unique in the run
    std::string address;   // that document's address when it made the call
    VariantPtr body;       // a text in the message: the bytes `text` points into
    std::string_view text;
    UniqueFd file;  // a text in a sealed memory file (see mapped_text.hpp) of file_size bytes
    std::size_t file_size = 0;

    std::size_t size() const { return file ? file_size : text.size(); }
};

inline constexpr std::size_t max_document_name = 64;  // bytes

// A download note: which address a clicked download link named.
struct PostedNote {
    std::uint64_t length = 0;
    Digest digest{};
};

// The call once the key is this run's, the form right and the size within bounds; the page's
// error otherwise. `files` are the message's descriptors (none: nullptr).
Result<PostedCall> read_posted_call(GVariant* parameters, GUnixFDList* files,
                                    std::string_view invoke_key);

// Whether a message names this run's key (any other form is no).
bool has_invoke_key(GVariant* parameters, std::string_view invoke_key);

// The note once the key is this run's and the form right.
Result<PostedNote> read_posted_note(GVariant* parameters, std::string_view invoke_key);

}  // namespace veneer
