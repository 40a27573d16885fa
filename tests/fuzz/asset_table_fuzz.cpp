// The embedded asset table's look-up over damaged data: a table whose stored bytes for
// "/index.html" are the input. A look-up gives either the whole decoded file or nothing (never a
// part of one, never more), agrees with the brotli decoder driven on its own, and leaves the
// table's other entries and hashes as they were.
#include <brotli/decode.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "fuzz.hpp"
#include "veneer/assets.hpp"

namespace {

// A look-up gives the whole file at once. A stream that decodes to more than this is left
// alone: the table holds the files of a page folder, and a few bytes of brotli can expand to
// gigabytes, which would only measure the decoder's speed.
constexpr std::size_t kept_limit = std::size_t{256} << 10;

// "hello" compressed by brotli, and a hash of each kind.
constexpr std::array<std::uint8_t, 9> hello{0x0b, 0x02, 0x80, 0x68, 0x65, 0x6c, 0x6c, 0x6f, 0x03};
constexpr veneer::CspHashEntry global_hash{veneer::CspHashKind::style, "'sha256-global'"};
constexpr veneer::CspHashEntry page_hash{veneer::CspHashKind::script, "'sha256-page'"};

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

struct Decoded {
    bool complete = false;            // the stream ends where the input ends
    bool too_large = false;           // it decodes to more than kept_limit
    std::vector<std::uint8_t> bytes;  // what it decodes to
};

// The stream decoded in fixed chunks, as the decoder's own interface allows.
Decoded decode(std::span<const std::uint8_t> stream) {
    Decoded out;
    const std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    std::size_t available_in = stream.size();
    const std::uint8_t* next_in = stream.data();
    std::array<std::uint8_t, 1 << 16> chunk;
    for (;;) {
        std::size_t available_out = chunk.size();
        std::uint8_t* next_out = chunk.data();
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        const std::size_t produced = chunk.size() - available_out;
        out.bytes.insert(out.bytes.end(), chunk.data(), chunk.data() + produced);
        if (out.bytes.size() > kept_limit) {
            out.too_large = true;
            return out;
        }
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
            continue;
        out.complete = result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0;
        return out;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> stream(data, size);
    const std::array<veneer::StoredAsset, 3> assets{{
        {"/a.txt", hello},
        {"/index.html", stream},
        {"/z/empty.txt", {}},
    }};
    const std::array<veneer::CspHashEntry, 1> global{global_hash};
    const std::array<veneer::CspHashEntry, 1> page{page_hash};
    const std::array<veneer::PageHashes, 1> pages{{{"/index.html", page}}};
    const veneer::EmbeddedAssetTable table(assets, global, pages);

    const Decoded expected = decode(stream);
    if (!expected.too_large) {
        const auto found = table.lookup("/index.html");
        FUZZ_CHECK(found.has_value() == expected.complete);
        if (found) {
            FUZZ_CHECK(*found == expected.bytes);
        }
    }

    // The neighbours are untouched by whatever lies between them.
    const auto before = table.lookup("/a.txt");
    FUZZ_CHECK(before && std::string_view(reinterpret_cast<const char*>(before->data()),
                                          before->size()) == "hello");
    FUZZ_CHECK(!table.lookup("/z/empty.txt").has_value());  // no stream at all is damaged
    for (const std::string_view missing : {"", "/", "/index.htm", "/index.html/", "/INDEX.HTML"}) {
        FUZZ_CHECK(!table.lookup(missing).has_value());
    }
    const veneer::PageHashList hashes = table.hashes_for_page("/index.html");
    FUZZ_CHECK(hashes.size() == 2 && hashes[0].source == global_hash.source &&
               hashes[1].source == page_hash.source);
    FUZZ_CHECK(table.hashes_for_page("/a.txt").size() == 1);
    return 0;
}
