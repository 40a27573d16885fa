// The generated asset table of the fixture folder tests/fixtures/assets: which files become
// which keys, that each decodes to the file on disk, and which scripts of its pages are hashed.
#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "csp_source.hpp"
#include "veneer/assets.hpp"

namespace asset_fixture {
// Returns the table built from the fixture folder; every test in this file reads it through this
// function.
veneer::EmbeddedAssetTable fixture_asset_table();
}

namespace {

using Bytes = std::vector<std::uint8_t>;
using Sources = std::vector<std::string>;

// Keys begin with a slash, so appending a key to this folder gives that file's path on disk.
const std::string fixture_folder = std::string(OSTREL_SOURCE_DIR) + "/tests/fixtures/assets";

Bytes read_fixture(std::string_view key) {
    std::ifstream in(fixture_folder + std::string(key), std::ios::binary);
    EXPECT_TRUE(in) << key;
    return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every fixture hash is expected to be a script hash. An entry of another kind fails the EXPECT,
// but its text still joins the returned list.
Sources script_sources_of(const veneer::PageHashList& hashes) {
    Sources sources;
    hashes.for_each([&](const veneer::CspHashEntry& entry) {
        EXPECT_EQ(entry.kind, veneer::CspHashKind::script);
        sources.emplace_back(entry.source);
    });
    return sources;
}

TEST(GeneratedAssetTable, EveryFileOfTheFolderIsStoredInByteOrder) {
    // Keys are in plain byte order: the dot file first, then "Zebra" before the lowercase names,
    // and the nested paths placed by their full text. The empty file is included.
    const std::vector<std::string_view> expected = {
        "/.gitattributes",   "/Zebra.txt",        "/app.js",
        "/image.bin",        "/index.html",       "/nested/caf\xc3\xa9.txt",
        "/nested/crlf.html", "/nested/empty.txt", "/nested/plain.html",
    };
    std::vector<std::string_view> keys;
    for (const veneer::StoredAsset& asset : asset_fixture::fixture_asset_table().list_stored()) {
        keys.push_back(asset.key);
    }
    EXPECT_EQ(keys, expected);
}

TEST(GeneratedAssetTable, EveryStoredFileDecodesToTheFileOnDisk) {
    const veneer::EmbeddedAssetTable table = asset_fixture::fixture_asset_table();
    for (const veneer::StoredAsset& asset : table.list_stored()) {
        SCOPED_TRACE(std::string(asset.key));
        const std::optional<Bytes> file = table.lookup(asset.key);
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(*file, read_fixture(asset.key));
    }
    // An empty file is stored and decodes to an empty buffer, not to nullopt.
    EXPECT_EQ(table.lookup("/nested/empty.txt"), Bytes{});
}

TEST(GeneratedAssetTable, InlineScriptsAreHashedInDocumentOrder) {
    // Skipped: the commented-out script, both scripts with a src attribute, <script-box> and
    // <noscript>. A "</scripts>" inside a script does not end it.
    const Sources expected = {
        sha256_source("\n  first();\n"),
        sha256_source("second(\"</scripts>\");"),
        sha256_source("third();"),
        sha256_source(""),
    };
    EXPECT_EQ(
        script_sources_of(asset_fixture::fixture_asset_table().hashes_for_page("/index.html")),
        expected);
}

TEST(GeneratedAssetTable, PageWithCarriageReturnsIsHashedAsTheParserReadsIt) {
    const Sources hashes = script_sources_of(
        asset_fixture::fixture_asset_table().hashes_for_page("/nested/crlf.html"));
    // Line endings are turned into LF, as an HTML parser reads them, before hashing; this covers
    // both CR LF and a lone CR. A hash of the raw bytes must not match.
    EXPECT_EQ(hashes, Sources{sha256_source("\n  crlf();\n  lone();\n")});
    EXPECT_NE(hashes, Sources{sha256_source("\r\n  crlf();\r  lone();\r\n")});
}

TEST(GeneratedAssetTable, OnlyHtmlPagesWithInlineScriptsHaveHashes) {
    const veneer::EmbeddedAssetTable table = asset_fixture::fixture_asset_table();
    EXPECT_TRUE(table.global_csp_hashes.empty());
    // Page entries come in key order and exist only for pages with at least one inline script. A
    // plain page, a script file and a binary file get no entries.
    ASSERT_EQ(table.page_csp_hashes.size(), 2u);
    EXPECT_EQ(table.page_csp_hashes[0].key, "/index.html");
    EXPECT_EQ(table.page_csp_hashes[1].key, "/nested/crlf.html");
    for (const std::string_view key : {"/nested/plain.html", "/app.js", "/image.bin"}) {
        EXPECT_EQ(table.hashes_for_page(key).size(), 0u) << key;
    }
}

}  // namespace
