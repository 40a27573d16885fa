/*
 * Checks that open_download_folder picks a download folder from an optional named folder and HOME,
 * never settles on the home folder itself however it is spelled or reached, and leaves nothing
 * behind in home but the folder it chose; claim_download_file is then checked for reserving free
 * names in that folder. Each case builds its own Scratch tree: home, a link to it beside it, a
 * link inside home back to home, and an outside folder "bajadas" linked from home. The
 * parameterised test replaces $HOME and $RUN in the named folder and calls open_download_folder.
 * It then compares the resolved path, the opened descriptor's identity and the stored identity
 * with the expected folder, and the home listing before and after.
 */
#include "download_folder.hpp"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "download_claim.hpp"

namespace {

namespace fs = std::filesystem;

// A folder of its own for each case, made fresh and removed at the end; the working folder is
// the home folder meanwhile (as when a program is started there), and is put back after.
class Scratch {
  public:
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "download-folder-XXXXXX").string();
        // mkdtemp writes the name it made over the XXXXXX in place, so it is handed the string's
        // own writable buffer and root_ takes the result.
        root_ = mkdtemp(pattern.data());
        fs::create_directory(root_ / "home");
        fs::create_directory_symlink(root_ / "home", root_ / "home-link");
        // home/homelink leads back to home, so names such as "$HOME/homelink/missing/.." can come
        // round to home by a path that never says "home" twice.
        fs::create_directory_symlink(root_ / "home", root_ / "home" / "homelink");
        fs::create_directory(root_ / "bajadas");
        fs::create_directory_symlink(root_ / "bajadas", root_ / "home" / "to-bajadas");
        std::array<char, PATH_MAX> cwd{};
        // If getcwd fails, old_cwd_ keeps "/", so the destructor still has a folder to go back to.
        if (getcwd(cwd.data(), cwd.size()) != nullptr)
            old_cwd_ = cwd.data();
        // With home as the working folder, a relative name like "Descargas" and /proc/self/cwd
        // both lead into home.
        fs::current_path(root_ / "home");
    }
    ~Scratch() {
        // The working folder is left before remove_all, so the process never stays in a removed
        // folder.
        fs::current_path(old_cwd_);
        fs::remove_all(root_);
    }
    // Copies are deleted so no two objects remove the same tree.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const fs::path& root() const { return root_; }
    fs::path home() const { return root_ / "home"; }
    // Only home's direct entries are listed, links by their own names, which is enough to see
    // anything made at the top of home.
    std::set<std::string> in_home() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(home()))
            names.insert(entry.path().filename().string());
        return names;
    }

  private:
    fs::path root_;
    fs::path old_cwd_ = "/";
};

std::string real(const fs::path& path) {
    std::array<char, PATH_MAX> buffer{};
    // realpath resolves links, "." and ".." into an absolute path; for a path that does not exist
    // it yields "", so a missing expected folder fails the comparison instead of throwing.
    return realpath(path.c_str(), buffer.data()) ? buffer.data() : "";
}

std::string replaced(std::string text, const std::string& word, const std::string& by) {
    // The search resumes after the inserted text, so a replacement that itself contains the word
    // is not replaced again; "$HOME/x" with home "/t/home" gives "/t/home/x".
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + by.size()))
        text.replace(at, word.size(), by);
    return text;
}

// What stands at home/Downloads before the call: nothing, a folder link to home, or an empty file.
enum class Downloads { missing, link_to_home, file };

struct FolderCase {
    const char* what;
    // The desktop's download folder; "$HOME" is HOME as given, "$RUN" the case's own folder.
    std::optional<std::string> named;
    const char* home_as;  // HOME, relative to the case's folder
    Downloads downloads;
    // The folder used, relative to the case's folder; none: no download folder at all.
    std::optional<std::string> folder;
};

// gtest finds PrintTo by argument lookup and names a failing case by its what text instead of
// printing its bytes.
void PrintTo(const FolderCase& c, std::ostream* out) {
    *out << c.what;
}

class DownloadFolder : public testing::TestWithParam<FolderCase> {};

TEST_P(DownloadFolder, IsNeverTheHomeFolderOnDisk) {
    const auto& c = GetParam();
    const Scratch scratch;
    if (c.downloads == Downloads::link_to_home)
        fs::create_directory_symlink(scratch.home(), scratch.home() / "Downloads");
    if (c.downloads == Downloads::file)
        std::ofstream(scratch.home() / "Downloads") << "";
    // Taken after the Downloads link or file is made, so only what open_download_folder makes
    // shows up as new.
    const auto before = scratch.in_home();
    // home_as is joined as text, so "home/" keeps its trailing slash and "home-link" reaches home
    // through the link.
    const std::string home = (scratch.root() / c.home_as).string();
    std::optional<std::string> named;
    if (c.named)
        named = replaced(replaced(*c.named, "$HOME", home), "$RUN", scratch.root().string());

    const auto used = veneer::open_download_folder(named, home);

    auto after = scratch.in_home();
    if (!c.folder) {
        // The streamed path is only read when the assertion fails, that is, when a folder was
        // wrongly returned.
        ASSERT_FALSE(used) << c.what << ": " << used->path;
        // rfind at position 0 tests that the message starts with "no download folder".
        EXPECT_EQ(used.error().message.rfind("no download folder", 0), 0u) << used.error().message;
        EXPECT_EQ(after, before) << c.what << ": nothing made in the home folder";
        return;
    }
    ASSERT_TRUE(used) << c.what << ": " << used.error().message;
    const fs::path expected = scratch.root() / *c.folder;
    // The path must be the resolved one: for "$HOME/to-bajadas" it is root/bajadas, not
    // home/to-bajadas.
    EXPECT_EQ(used->path, real(expected)) << c.what;
    // The descriptor's identity must match what the expected path leads to, so the folder opened
    // is the one the path names.
    EXPECT_EQ(veneer::identity_of(used->fd.get()), veneer::identity_at(expected.c_str())) << c.what;
    EXPECT_EQ(used->identity, veneer::identity_at(expected.c_str())) << c.what;
    // Nothing else is left in the home folder, not even a folder made on the way to one that
    // was turned down.
    if (expected.parent_path() == scratch.home())
        after.erase(expected.filename().string());
    EXPECT_EQ(after, before) << c.what;
}

// Named folders are used as resolved; names that resolve to home, a file, a folder that cannot be
// made, a relative or an empty name fall back to home/Downloads. When that fallback is itself a
// link to home or a file there is no folder, yet a named folder other than home is still used.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadFolder,
    testing::Values(
        FolderCase{"named", "$HOME/Descargas", "home", Downloads::missing, "home/Descargas"},
        FolderCase{"named, HOME ending in a slash", "$HOME/Descargas/", "home/", Downloads::missing,
                   "home/Descargas"},
        FolderCase{"named, HOME through a link", "$HOME/Descargas", "home-link", Downloads::missing,
                   "home/Descargas"},
        FolderCase{"named outside the home folder", "$RUN/bajadas", "home", Downloads::missing,
                   "bajadas"},
        FolderCase{"named, a link to a folder outside", "$HOME/to-bajadas", "home",
                   Downloads::missing, "bajadas"},
        FolderCase{"named by a way round", "$HOME/homelink/./Bajadas/", "home", Downloads::missing,
                   "home/Bajadas"},
        FolderCase{"none named", std::nullopt, "home", Downloads::missing, "home/Downloads"},
        FolderCase{"none named, HOME ending in a slash", std::nullopt, "home/", Downloads::missing,
                   "home/Downloads"},
        FolderCase{"the home folder", "$HOME", "home", Downloads::missing, "home/Downloads"},
        FolderCase{"the home folder with a trailing slash", "$HOME/", "home", Downloads::missing,
                   "home/Downloads"},
        FolderCase{"the home folder, HOME ending in a slash", "$RUN/home", "home/",
                   Downloads::missing, "home/Downloads"},
        FolderCase{"the home folder with a dot", "$HOME/.", "home", Downloads::missing,
                   "home/Downloads"},
        FolderCase{"the home folder with doubled slashes", "$RUN//home//", "home",
                   Downloads::missing, "home/Downloads"},
        FolderCase{"the home folder by a way round", "$HOME/Descargas/..", "home",
                   Downloads::missing, "home/Downloads"},
        FolderCase{"the home folder through a link", "$RUN/home-link", "home", Downloads::missing,
                   "home/Downloads"},
        FolderCase{"a link to home, a missing folder and ..", "$HOME/homelink/missing/..", "home",
                   Downloads::missing, "home/Downloads"},
        FolderCase{"the working folder by /proc", "/proc/self/cwd/missing/..", "home",
                   Downloads::missing, "home/Downloads"},
        FolderCase{"a file", "/dev/null", "home", Downloads::missing, "home/Downloads"},
        FolderCase{"cannot be made", "/dev/null/Descargas", "home", Downloads::missing,
                   "home/Downloads"},
        FolderCase{"a relative folder", "Descargas", "home", Downloads::missing, "home/Downloads"},
        FolderCase{"an empty name", "", "home", Downloads::missing, "home/Downloads"},
        FolderCase{"none named, ~/Downloads a link to home", std::nullopt, "home",
                   Downloads::link_to_home, std::nullopt},
        FolderCase{"home named, ~/Downloads a link to home", "$HOME", "home",
                   Downloads::link_to_home, std::nullopt},
        FolderCase{"/proc's way to home, ~/Downloads a link to home", "/proc/self/cwd/missing/..",
                   "home", Downloads::link_to_home, std::nullopt},
        FolderCase{"named, ~/Downloads a link to home", "$HOME/Descargas", "home",
                   Downloads::link_to_home, "home/Descargas"},
        FolderCase{"none named, ~/Downloads a file", std::nullopt, "home", Downloads::file,
                   std::nullopt}));

// ---- claiming a name in the folder -------------------------------------------------------------

TEST(DownloadClaim, TakesTheFirstFreeNameInTheFolder) {
    const Scratch scratch;
    // With nothing named and a fresh home this is home/Downloads, as in the "none named" case.
    const auto folder = veneer::open_download_folder(std::nullopt, scratch.home().string());
    ASSERT_TRUE(folder);
    const auto first = veneer::claim_download_file(*folder, "informe.csv");
    // The first claim left "informe.csv" in place, so the same name is numbered: "informe
    // (1).csv".
    const auto second = veneer::claim_download_file(*folder, "informe.csv");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->path, folder->path + "/informe.csv");
    EXPECT_EQ(second->path, folder->path + "/informe (1).csv");
    EXPECT_TRUE(first->is_ours());
    // The claim makes the file but writes nothing into it.
    EXPECT_TRUE(fs::is_empty(first->path));
}

TEST(DownloadClaim, ALinkOfTheNameIsNotFollowed) {
    const Scratch scratch;
    const auto folder = veneer::open_download_folder(std::nullopt, scratch.home().string());
    ASSERT_TRUE(folder);
    // The link points at home/readline.py, which does not exist; following it would create that
    // file.
    fs::create_symlink(scratch.home() / "readline.py", fs::path(folder->path) / "readline.py");
    const auto claim = veneer::claim_download_file(*folder, "readline.py");
    ASSERT_TRUE(claim);
    EXPECT_EQ(claim->path, folder->path + "/readline (1).py");
    EXPECT_FALSE(fs::exists(scratch.home() / "readline.py"));
}

// The folder's path is turned into a link to home after the folder was opened: the name is
// claimed in the folder opened, and since the engine, which writes by path, would write into
// home, the claim is given up.
TEST(DownloadClaim, IsGivenUpWhenThePathNoLongerLeadsToTheFolder) {
    const Scratch scratch;
    const auto folder = veneer::open_download_folder(std::nullopt, scratch.home().string());
    ASSERT_TRUE(folder);
    // The opened folder keeps its descriptor while its path moves to root/moved and Downloads
    // becomes a link to home.
    fs::rename(scratch.home() / "Downloads", scratch.root() / "moved");
    fs::create_directory_symlink(scratch.home(), scratch.home() / "Downloads");
    const auto before = scratch.in_home();

    EXPECT_FALSE(veneer::claim_download_file(*folder, "readline.py"));
    EXPECT_EQ(scratch.in_home(), before);
    // The claim is undone in the opened folder too, leaving moved empty.
    EXPECT_TRUE(fs::is_empty(scratch.root() / "moved"));
}

}  // namespace
