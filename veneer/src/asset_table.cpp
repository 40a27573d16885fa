// Look-ups in the embedded asset table: exact keys over sorted static arrays, and brotli
// decompression into a buffer of the caller's own.
#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "veneer/assets.hpp"

namespace veneer {
namespace {

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};
using BrotliDecoder = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

// Keeps a tiny stream of a large file from growing its buffer a few bytes at a time.
constexpr std::size_t minimum_output_growth = 4096;

template <class Entry>
const Entry* find_by_key(std::span<const Entry> entries, std::string_view key) {
    const auto candidate = std::lower_bound(
        entries.begin(), entries.end(), key,
        [](const Entry& entry, std::string_view wanted) { return entry.key < wanted; });
    if (candidate == entries.end() || candidate->key != key) {
        return nullptr;
    }
    return &*candidate;
}

// The whole decoded file, or nothing when the stream is cut short, malformed or followed by
// further bytes: a page that is only partly there must not be served.
std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> stream) {
    const BrotliDecoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> output(stream.size());
    std::size_t produced = 0;
    std::size_t available_in = stream.size();
    const std::uint8_t* next_in = stream.data();
    for (;;) {
        std::size_t available_out = output.size() - produced;
        std::uint8_t* next_out = output.data() + produced;
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        produced = output.size() - available_out;
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                if (available_in != 0) {
                    return std::nullopt;
                }
                output.resize(produced);
                return output;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                output.resize(std::max(output.size() * 2, minimum_output_growth));
                continue;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
            case BROTLI_DECODER_RESULT_ERROR:
                break;
        }
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> EmbeddedAssetTable::lookup(std::string_view key) const {
    const StoredAsset* asset = find_by_key(assets, key);
    if (asset == nullptr) {
        return std::nullopt;
    }
    return decompress(asset->data);
}

PageHashList EmbeddedAssetTable::hashes_for_page(std::string_view key) const {
    const PageHashes* page = find_by_key(page_csp_hashes, key);
    if (page == nullptr) {
        return PageHashList(global_csp_hashes, {});
    }
    return PageHashList(global_csp_hashes, page->hashes);
}

}  // namespace veneer
