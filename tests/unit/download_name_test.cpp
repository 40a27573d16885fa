/*
 * Checks that safe_download_name turns a suggested name into one file name: it keeps what follows
 * the last slash or backslash, trims spaces, drops control bytes, falls back to "download" when
 * nothing usable remains, and shortens to 240 bytes keeping the extension and whole UTF-8
 * characters. numbered_download_name puts " (n)" before the last extension and leaves the name
 * alone for 0.
 */
#include "download_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NameCase {
    std::string suggested;
    std::string saved;
};

class SafeDownloadName : public testing::TestWithParam<NameCase> {};

TEST_P(SafeDownloadName, KeepsNoFolderParts) {
    EXPECT_EQ(veneer::safe_download_name(GetParam().suggested), GetParam().saved)
        << GetParam().suggested;
}

// A leading dot is kept (".bashrc"), "dir/" leaves nothing and becomes "download", and in
// "\x1b[31mred.txt" only the escape byte goes.
INSTANTIATE_TEST_SUITE_P(
    Cases, SafeDownloadName,
    testing::Values(NameCase{"report.csv", "report.csv"},
                    NameCase{"Factura 2024-01 (copia).pdf", "Factura 2024-01 (copia).pdf"},
                    NameCase{"informe año.txt", "informe año.txt"},
                    NameCase{"../../.bashrc", ".bashrc"}, NameCase{"/etc/passwd", "passwd"},
                    NameCase{"..\\..\\evil.exe", "evil.exe"}, NameCase{"a/b\\c.txt", "c.txt"},
                    NameCase{"dir/", "download"}, NameCase{"", "download"},
                    NameCase{".", "download"}, NameCase{"..", "download"},
                    NameCase{"../..", "download"}, NameCase{"   ", "download"},
                    NameCase{"  padded.txt  ", "padded.txt"},
                    NameCase{"line\nbreak\t.txt", "linebreak.txt"},
                    NameCase{std::string("nul\0.txt", 8), "nul.txt"},
                    NameCase{"\x1b[31mred.txt", "[31mred.txt"}));

TEST(SafeDownloadName, ShortensLongNamesKeepingTheExtensionAndWholeCharacters) {
    std::string stem;
    // 200 two-byte characters make a 400-byte stem, 404 bytes with ".pdf", well over 240.
    for (int i = 0; i < 200; ++i)
        stem += "ñ";  // two bytes each
    const std::string name = veneer::safe_download_name(stem + ".pdf");
    EXPECT_LE(name.size(), 240u);
    EXPECT_TRUE(name.ends_with(".pdf")) << name;
    // The stem is made only of two-byte characters, so an odd byte count before ".pdf" means one
    // was split.
    EXPECT_EQ((name.size() - 4) % 2, 0u) << "a character was cut in two";
    EXPECT_TRUE(stem.starts_with(name.substr(0, name.size() - 4)));

    const std::string no_extension(300, 'x');
    // With no extension the name is cut to exactly 240 bytes.
    EXPECT_EQ(veneer::safe_download_name(no_extension), std::string(240, 'x'));
    const std::string long_extension = "a." + std::string(300, 'e');
    // An extension longer than the limit still gives 240 bytes; which part is kept is not checked
    // here.
    EXPECT_EQ(veneer::safe_download_name(long_extension).size(), 240u);
}

struct NumberCase {
    const char* name;
    unsigned n;
    const char* numbered;
};

class NumberedDownloadName : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberedDownloadName, PutsTheNumberBeforeTheExtension) {
    const auto& c = GetParam();
    EXPECT_EQ(veneer::numbered_download_name(c.name, c.n), c.numbered);
}

// Only the last extension moves ("archive.tar (2).gz"), and a leading-dot name like ".bashrc"
// counts as having none.
INSTANTIATE_TEST_SUITE_P(Cases, NumberedDownloadName,
                         testing::Values(NumberCase{"report.csv", 0, "report.csv"},
                                         NumberCase{"report.csv", 1, "report (1).csv"},
                                         NumberCase{"report.csv", 12, "report (12).csv"},
                                         NumberCase{"archive.tar.gz", 2, "archive.tar (2).gz"},
                                         NumberCase{"README", 1, "README (1)"},
                                         NumberCase{".bashrc", 1, ".bashrc (1)"},
                                         NumberCase{"download", 3, "download (3)"}));

}  // namespace
