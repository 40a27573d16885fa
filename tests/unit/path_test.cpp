#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../commands/base_directories.hpp"
#include "posix_path.hpp"

namespace {

namespace path = veneer::posix_path;

struct OneArgument {
    const char* input;
    const char* expected;
};

void expect_table(std::string (*function)(std::string_view), const char* name,
                  std::initializer_list<OneArgument> cases) {
    for (const OneArgument& c : cases) {
        EXPECT_EQ(function(c.input), c.expected) << name << "(\"" << c.input << "\")";
    }
}

TEST(PosixPath, Normalize) {
    expect_table(path::normalize, "normalize",
                 {
                     {"", "."},
                     {".", "."},
                     {"./", "./"},
                     {"/", "/"},
                     {"//", "/"},
                     {"/a/b/c", "/a/b/c"},
                     {"/a//b///c", "/a/b/c"},
                     {"a/./b", "a/b"},
                     {"a/b/../c", "a/c"},
                     {"a/b/", "a/b/"},
                     {"a/b//", "a/b/"},
                     {"a/..", "."},
                     {"a/../", "./"},
                     {"../a", "../a"},
                     {"../../a/..", "../.."},
                     {"a/../../b", "../b"},
                     {"/..", "/"},
                     {"/../a/../../b", "/b"},
                     {"/a/b/../../..", "/"},
                     {"..", ".."},
                     {"café/./naïve", "café/naïve"},
                 });
}

TEST(PosixPath, Dirname) {
    expect_table(path::dirname, "dirname",
                 {
                     {"", "."},
                     {".", "."},
                     {"..", "."},
                     {"a", "."},
                     {"a/", "."},
                     {"/", "/"},
                     {"//", "/"},
                     {"/a", "/"},
                     {"//a", "/"},
                     {"/a/b", "/a"},
                     {"/a/b/", "/a"},
                     {"/a/b//", "/a"},
                     {"/a//b", "/a"},
                     {"a/b/c", "a/b"},
                     {"a/../b", "a/.."},
                 });
}

TEST(PosixPath, Basename) {
    auto without_suffix = [](std::string_view p) { return path::basename(p); };
    expect_table(+without_suffix, "basename",
                 {
                     {"", ""},
                     {"/", "/"},
                     {"//", "/"},
                     {"a", "a"},
                     {"/a/b", "b"},
                     {"/a/b/", "b"},
                     {"/a/b//", "b"},
                     {"a/b.txt", "b.txt"},
                     {"..", ".."},
                     {"/a/..", ".."},
                 });
    struct WithSuffix {
        const char* input;
        const char* suffix;
        const char* expected;
    };
    for (const WithSuffix& c : std::initializer_list<WithSuffix>{
             {"/a/page.html", ".html", "page"},
             {"/a/page.html/", ".html", "page"},
             {"/a/page.html", "html", "page."},
             {"/a/page.html", ".htm", "page.html"},
             {"/a/.html", ".html", ".html"},
             {"/a/page.html", "page.html", "page.html"},
             {"page", "", "page"},
         }) {
        EXPECT_EQ(path::basename(c.input, c.suffix), c.expected)
            << "basename(\"" << c.input << "\", \"" << c.suffix << "\")";
    }
}

TEST(PosixPath, Extname) {
    expect_table(path::extname, "extname",
                 {
                     {"", ""},
                     {"/", ""},
                     {"a", ""},
                     {"a.txt", ".txt"},
                     {"/a/b.tar.gz", ".gz"},
                     {"a.", "."},
                     {".bashrc", ""},
                     {"/home/u/.bashrc", ""},
                     {".", ""},
                     {"..", ""},
                     {"...", ""},
                     {"..a", ".a"},
                     {"a/b.c/", ".c"},
                     {"a.b/c", ""},
                 });
}

TEST(PosixPath, IsAbsolute) {
    for (const char* absolute : {"/", "/a", "//a", "/..", "/a/../b/"}) {
        EXPECT_TRUE(path::is_absolute(absolute)) << absolute;
    }
    for (const char* relative : {"", ".", "a", "a/b", "./a", "../a", " /a"}) {
        EXPECT_FALSE(path::is_absolute(relative)) << relative;
    }
}

TEST(PosixPath, Join) {
    struct Case {
        std::vector<std::string> parts;
        const char* expected;
    };
    const Case cases[] = {
        {{}, "."},
        {{""}, "."},
        {{"", ""}, "."},
        {{"a"}, "a"},
        {{"a", "b", "c"}, "a/b/c"},
        {{"/a", "b"}, "/a/b"},
        {{"a", "/b"}, "a/b"},
        {{"a/", "/b/"}, "a/b/"},
        {{"a", "", "b"}, "a/b"},
        {{"a", "..", "..", "b"}, "../b"},
        {{"/", ".."}, "/"},
        {{"a", "."}, "a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(path::join(c.parts), c.expected) << ::testing::PrintToString(c.parts);
    }
}

TEST(PosixPath, Resolve) {
    struct Case {
        std::vector<std::string> parts;
        const char* expected;
    };
    const Case cases[] = {
        {{}, "/home/u"},
        {{""}, "/home/u"},
        {{"a"}, "/home/u/a"},
        {{"a/"}, "/home/u/a"},
        {{".."}, "/home"},
        {{"../../../.."}, "/"},
        {{"/etc", "x"}, "/etc/x"},
        {{"a", "/etc", "x/"}, "/etc/x"},
        {{"/a", "/b", "c"}, "/b/c"},
        {{"/a", "", "b"}, "/a/b"},
        {{"/"}, "/"},
        {{"/a/./b/../c"}, "/a/c"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(path::resolve(c.parts, "/home/u"), c.expected)
            << ::testing::PrintToString(c.parts);
    }
}

TEST(BaseDirectories, KnowsTheTwentyFourNamesInByteOrder) {
    const auto names = veneer::base_directory_names();
    ASSERT_EQ(names.size(), 24u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(names.front(), "appcache");
    EXPECT_EQ(names.back(), "video");
}

TEST(BaseDirectories, AppFoldersAreNamedAfterTheIdentifier) {
    auto app_data = veneer::resolve_base_directory("appdata", "test.ostrel.desktop");
    auto data = veneer::resolve_base_directory("data", "test.ostrel.desktop");
    ASSERT_TRUE(app_data.ok() && data.ok());
    EXPECT_EQ(app_data.value(), data.value() + "/test.ostrel.desktop");
    for (std::string_view name : veneer::base_directory_names()) {
        const auto folder = veneer::resolve_base_directory(name, "test.ostrel.desktop");
        if (folder.ok()) {
            EXPECT_TRUE(path::is_absolute(folder.value())) << name << ": " << folder.value();
        }
    }
}

TEST(BaseDirectories, RefusesAnUnknownNameAndListsTheKnownOnes) {
    for (const char* name : {"", "AppData", "app", "documents", "$APPDATA"}) {
        const auto folder = veneer::resolve_base_directory(name, "test.ostrel.desktop");
        ASSERT_FALSE(folder.ok()) << name;
        EXPECT_EQ(
            folder.error().message.rfind("unknown directory \"" + std::string(name) + "\"", 0), 0u)
            << folder.error().message;
        EXPECT_NE(folder.error().message.find("appcache, appconfig"), std::string::npos);
    }
}

}  // namespace
