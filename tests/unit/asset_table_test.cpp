// The embedded asset table: exact keys, a whole file or nothing, and the start page's script hash.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "context.hpp"
#include "csp_source.hpp"
#include "veneer/assets.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads a whole file as bytes. If the file cannot be opened, the EXPECT records a failure but an
// empty buffer is still returned, so the caller's comparison fails too.
Bytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bytes start_page() {
    // OSTREL_TEST_PAGES is a string macro giving the folder of test pages; the start page compared
    // against the embedded table is read from it.
    return read_bytes(std::string(OSTREL_TEST_PAGES) + "/index.html");
}

Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Sizes the output with the encoder's worst-case bound, and BrotliEncoderCompress writes the real
// length back through size. The buffer is then shrunk to that length, giving a stream in the same
// form the table decodes on lookup.
Bytes compress(const Bytes& input) {
    Bytes stream(BrotliEncoderMaxCompressedSize(input.size()));
    std::size_t size = stream.size();
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                      BROTLI_MODE_GENERIC, input.size(), input.data(), &size,
                                      stream.data()));
    stream.resize(size);
    return stream;
}

// Collects only the source texts of a hash list through its for_each, so whole lists can be
// compared as vectors.
std::vector<std::string_view> sources_of(const veneer::PageHashList& hashes) {
    std::vector<std::string_view> sources;
    hashes.for_each([&](const veneer::CspHashEntry& entry) { sources.push_back(entry.source); });
    return sources;
}

// Builds a one-entry table with no hashes around the given stream, so a test can feed lookup any
// bytes under a fixed key.
std::optional<Bytes> lookup_stream(std::span<const std::uint8_t> stream) {
    const veneer::StoredAsset assets[] = {{"/page.html", stream}};
    return veneer::EmbeddedAssetTable(assets, {}, {}).lookup("/page.html");
}

// The EXPECT states the assumption that the table holds exactly one file, so front() is the start
// page's stream.
std::span<const std::uint8_t> stored_start_page() {
    const veneer::EmbeddedAssetTable table = ostrel::embedded_asset_table();
    EXPECT_EQ(table.list_stored().size(), 1u);
    return table.list_stored().front().data;
}

TEST(EmbeddedAssetTable, StartPageLooksUpAsTheFileByteForByte) {
    const std::optional<Bytes> page = ostrel::embedded_asset_table().lookup("/index.html");
    ASSERT_TRUE(page.has_value());
    EXPECT_FALSE(page->empty());
    EXPECT_EQ(*page, start_page());
}

TEST(EmbeddedAssetTable, OnlyTheExactKeyFindsThePage) {
    const veneer::EmbeddedAssetTable table = ostrel::embedded_asset_table();
    // Each key differs from /index.html in one way: a leading slash, case, suffix, a trailing
    // slash or space, a doubled slash, a dot segment, or a trailing NUL. Together they show that
    // lookup neither normalises paths nor ignores case. The last view is given a length of 12 so
    // that the NUL stays in the key.
    const std::string_view near_misses[] = {
        "index.html",
        "/INDEX.HTML",
        "/Index.html",
        "/",
        "",
        "/index.htm",
        "/index.html/",
        "/index.html ",
        "//index.html",
        "/./index.html",
        std::string_view("/index.html\0", 12),
    };
    for (const std::string_view key : near_misses) {
        SCOPED_TRACE(std::string(key));
        EXPECT_FALSE(table.lookup(key).has_value());
        // The start page table has no global hashes, so a near-miss key gets an empty hash list,
        // not just a failed lookup.
        EXPECT_EQ(table.hashes_for_page(key).size(), 0u);
    }
}

TEST(EmbeddedAssetTable, StartPageHashIsThatOfItsInlineScript) {
    const Bytes page = start_page();
    const std::string_view text(reinterpret_cast<const char*>(page.data()), page.size());
    // find locates the first opening tag and the first closing tag. The later search for another
    // "<script" from open + 1 ensures this is the page's only script.
    const std::size_t open = text.find("<script>");
    const std::size_t close = text.find("</script>");
    ASSERT_NE(open, std::string_view::npos);
    ASSERT_NE(close, std::string_view::npos);
    ASSERT_EQ(text.find("<script", open + 1), std::string_view::npos) << "one script expected";
    // Eight is the length of "<script>", so this takes exactly the bytes between the two tags,
    // which are the bytes that get hashed.
    const std::string_view script = text.substr(open + 8, close - open - 8);

    const veneer::PageHashList hashes =
        ostrel::embedded_asset_table().hashes_for_page("/index.html");
    ASSERT_EQ(hashes.size(), 1u);
    EXPECT_EQ(hashes[0].kind, veneer::CspHashKind::script);
    // The fixed length pins the shape of the source text, and the next check compares it with
    // sha256_source of the body.
    EXPECT_EQ(hashes[0].source.size(), 53u);
    EXPECT_EQ(hashes[0].source, sha256_source(script));

    // Changes the last character, from a space to a tab or from anything else to a space. The hash
    // must then differ, which shows the digest covers the exact bytes.
    std::string edited(script);
    edited.back() = edited.back() == ' ' ? '\t' : ' ';
    EXPECT_NE(hashes[0].source, sha256_source(edited));
}

TEST(EmbeddedAssetTable, ListStoredYieldsTheCompressedStreamNotThePage) {
    const veneer::EmbeddedAssetTable table = ostrel::embedded_asset_table();
    ASSERT_EQ(table.list_stored().size(), 1u);
    const veneer::StoredAsset& stored = table.list_stored().front();
    EXPECT_EQ(stored.key, "/index.html");

    const Bytes page = start_page();
    // The stored bytes are shorter than the page, which shows the table keeps the compressed form.
    // Decoding into a buffer the size of the page must then reproduce the file exactly.
    EXPECT_LT(stored.data.size(), page.size());
    Bytes decoded(page.size());
    std::size_t decoded_size = decoded.size();
    ASSERT_EQ(BrotliDecoderDecompress(stored.data.size(), stored.data.data(), &decoded_size,
                                      decoded.data()),
              BROTLI_DECODER_RESULT_SUCCESS);
    decoded.resize(decoded_size);
    EXPECT_EQ(decoded, page);
}

TEST(EmbeddedAssetTable, EveryTruncatedStreamGivesNothing) {
    const std::span<const std::uint8_t> stream = stored_start_page();
    // Every prefix, from empty up to one byte short, must give nullopt rather than part of the
    // page. The size check ensures the loop covers many cut points.
    ASSERT_GT(stream.size(), 1000u);
    ASSERT_TRUE(lookup_stream(stream).has_value());
    for (std::size_t length = 0; length < stream.size(); ++length) {
        ASSERT_FALSE(lookup_stream(stream.first(length)).has_value()) << "cut to " << length;
    }
}

TEST(EmbeddedAssetTable, ForeignOrTrailingBytesGiveNothing) {
    const std::span<const std::uint8_t> stream = stored_start_page();
    const Bytes whole(stream.begin(), stream.end());
    Bytes trailing_zero = whole;
    trailing_zero.push_back(0);
    Bytes stream_twice = whole;
    stream_twice.insert(stream_twice.end(), whole.begin(), whole.end());
    // Trailing bytes after a complete stream, a repeated stream, raw uncompressed content,
    // all-0xff bytes and an empty buffer must each be rejected. So lookup accepts only a stream
    // that ends exactly at its last byte.
    const struct {
        const char* name;
        Bytes stored;
    } cases[] = {
        {"a zero byte after the stream", trailing_zero},
        {"the stream twice", stream_twice},
        {"the page itself, uncompressed", start_page()},
        {"all ones", Bytes(whole.size(), 0xff)},
        {"nothing at all", Bytes{}},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(lookup_stream(c.stored).has_value()) << c.name;
    }
}

TEST(EmbeddedAssetTable, EmptyFileGivesAnEmptyBufferNotNothing) {
    // Compressing empty input still gives a valid stream, and lookup turns it into an empty
    // buffer. That result is distinct from nullopt, which means no such file.
    const std::optional<Bytes> file = lookup_stream(compress({}));
    ASSERT_TRUE(file.has_value());
    EXPECT_TRUE(file->empty());
}

TEST(EmbeddedAssetTable, FileManyTimesItsStreamDecodesWhole) {
    Bytes file;
    // Repeats lines drawn from 97 variants until the file reaches one mebibyte. The text is
    // redundant enough that its stream is under a fiftieth of its size, so lookup must produce far
    // more bytes than it reads.
    for (int i = 0; file.size() < (1u << 20); ++i) {
        const std::string line = "row " + std::to_string(i % 97) + "\n";
        file.insert(file.end(), line.begin(), line.end());
    }
    const Bytes stream = compress(file);
    ASSERT_LT(stream.size() * 50, file.size());
    EXPECT_EQ(lookup_stream(stream), file);
}

TEST(EmbeddedAssetTable, SortedKeysEachFindTheirOwnFile) {
    // Byte order: upper case before lower case, a prefix before its extensions.
    const Bytes streams[] = {compress(bytes_of("upper")), compress(bytes_of("prefix")),
                             compress(bytes_of("dot")), compress(bytes_of("nested"))};
    // The keys are listed in byte order. The two misses are a known key plus a trailing slash, and
    // a key that would sort between "/A.txt" and "/a".
    const veneer::StoredAsset assets[] = {
        {"/A.txt", streams[0]}, {"/a", streams[1]}, {"/a.txt", streams[2]}, {"/a/b", streams[3]}};
    const veneer::EmbeddedAssetTable table(assets, {}, {});
    EXPECT_EQ(table.lookup("/A.txt"), bytes_of("upper"));
    EXPECT_EQ(table.lookup("/a"), bytes_of("prefix"));
    EXPECT_EQ(table.lookup("/a.txt"), bytes_of("dot"));
    EXPECT_EQ(table.lookup("/a/b"), bytes_of("nested"));
    EXPECT_FALSE(table.lookup("/a/").has_value());
    EXPECT_FALSE(table.lookup("/B.txt").has_value());
}

TEST(EmbeddedAssetTable, PageHashesComeAfterTheGlobalOnes) {
    using veneer::CspHashKind;
    // Every page's list starts with the global hashes and then adds that page's own. A page with
    // no entry of its own gets only the globals.
    const veneer::CspHashEntry global[] = {{CspHashKind::script, "'g1'"},
                                           {CspHashKind::style, "'g2'"}};
    const veneer::CspHashEntry first_page[] = {{CspHashKind::script, "'a1'"},
                                               {CspHashKind::script, "'a2'"}};
    const veneer::CspHashEntry second_page[] = {{CspHashKind::style, "'b1'"}};
    const veneer::PageHashes pages[] = {{"/a.html", first_page}, {"/b.html", second_page}};
    const veneer::EmbeddedAssetTable table({}, global, pages);

    using Sources = std::vector<std::string_view>;
    EXPECT_EQ(sources_of(table.hashes_for_page("/a.html")),
              (Sources{"'g1'", "'g2'", "'a1'", "'a2'"}));
    EXPECT_EQ(sources_of(table.hashes_for_page("/b.html")), (Sources{"'g1'", "'g2'", "'b1'"}));
    EXPECT_EQ(sources_of(table.hashes_for_page("/c.html")), (Sources{"'g1'", "'g2'"}));
    // Indexing runs across the join: index 1 is the second global entry and index 2 is the page's
    // first own entry.
    const veneer::PageHashList second = table.hashes_for_page("/b.html");
    EXPECT_EQ(second[1].kind, CspHashKind::style);
    EXPECT_EQ(second[2].source, "'b1'");
}

TEST(EmbeddedAssetTable, StartPageTableHasNoGlobalHashes) {
    // With no global hashes, an unknown key's hash list is empty, which the near-miss test relies
    // on.
    EXPECT_TRUE(ostrel::embedded_asset_table().global_csp_hashes.empty());
}

}  // namespace
