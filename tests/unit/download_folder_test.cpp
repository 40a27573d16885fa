#include "download_folder.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct FolderCase {
    const char* what;
    std::optional<std::string> named;
    std::string home;
    std::string folder;
};

class DownloadFolder : public testing::TestWithParam<FolderCase> {};

TEST_P(DownloadFolder, IsNeverTheHomeFolderItself) {
    const auto& c = GetParam();
    EXPECT_EQ(veneer::download_folder_for(c.named, c.home), c.folder) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadFolder,
    testing::Values(
        FolderCase{"named", "/home/ana/Descargas", "/home/ana", "/home/ana/Descargas"},
        FolderCase{"named outside the home folder", "/srv/bajadas", "/home/ana", "/srv/bajadas"},
        FolderCase{"named, kept as given", "/home/ana/x/../Bajadas/", "/home/ana",
                   "/home/ana/x/../Bajadas/"},
        FolderCase{"none named", std::nullopt, "/home/ana", "/home/ana/Downloads"},
        FolderCase{"none named, home with a trailing slash", std::nullopt, "/home/ana/",
                   "/home/ana/Downloads"},
        FolderCase{"the home folder", "/home/ana", "/home/ana", "/home/ana/Downloads"},
        FolderCase{"the home folder with a trailing slash", "/home/ana/", "/home/ana",
                   "/home/ana/Downloads"},
        FolderCase{"home with a trailing slash", "/home/ana", "/home/ana/", "/home/ana/Downloads"},
        FolderCase{"both with trailing slashes", "/home/ana//", "/home/ana/",
                   "/home/ana/Downloads"},
        FolderCase{"the home folder with a dot", "/home/ana/.", "/home/ana", "/home/ana/Downloads"},
        FolderCase{"the home folder by a way round", "/home/ana/Descargas/..", "/home/ana",
                   "/home/ana/Downloads"},
        FolderCase{"the home folder with doubled slashes", "/home//ana", "/home/ana",
                   "/home/ana/Downloads"},
        FolderCase{"home written with a way round", "/home/ana", "/home/x/../ana",
                   "/home/ana/Downloads"},
        FolderCase{"a relative folder", "Descargas", "/home/ana", "/home/ana/Downloads"},
        FolderCase{"an empty name", "", "/home/ana", "/home/ana/Downloads"},
        FolderCase{"a neighbour whose name starts as home's", "/home/ana2", "/home/ana",
                   "/home/ana2"},
        FolderCase{"home is the root", "/", "/", "/Downloads"}));

}  // namespace
