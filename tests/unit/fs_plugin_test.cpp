/*
 * Tests the file plugin's helpers in a fresh temporary folder for each test. ChosenFiles admits
 * only paths that resolve to a file picked in a save dialog. write_file replaces or appends
 * contents according to WriteFileOptions, and open_file with write_all follows OpenOptions. The
 * Files fixture builds a picked folder with a subfolder, a link to a sibling outside folder and a
 * link to a file in it, then canonicalises its own path so expected strings compare with resolved
 * ones. The table tests run one case per row, named by the row's name field.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../plugins/file_io.hpp"
#include "../plugins/file_paths.hpp"
#include "veneer/plugins.hpp"

namespace {

namespace fs = std::filesystem;
using veneer::plugins::ChosenFiles;
using veneer::plugins::OpenOptions;
using veneer::plugins::WriteFileOptions;

// Views the text's bytes without copying, so the span is valid only while the text it came from
// lives; callers pass literals or named strings that outlive the call.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Reads the whole file in binary mode, so the bytes compare exactly with what was written.
std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes through a temporary stream that is destroyed at the end of the statement, which flushes
// and closes the file before the next line reads or changes it.
void put(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Uses lstat so a link's own status is taken rather than its target's, and masks with 07777 to
// keep the permission, setuid, setgid and sticky bits; a file chmod-ed to 0640 gives 0640 with its
// type bits dropped.
mode_t mode_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
}

class Files : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name go into the folder name, so concurrent test processes
        // and different tests each get their own tree.
        dir = fs::temp_directory_path() /
              ("fs-plugin-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything an earlier run with the same name left behind before the tree is built
        // again.
        fs::remove_all(dir);
        fs::create_directories(dir / "picked" / "sub");
        fs::create_directories(dir / "outside");
        put(dir / "outside" / "secret", "secret");
        // The folder link and the file link both lead out of picked, giving the path checks and
        // the write tests a way out that they must refuse.
        fs::create_directory_symlink(dir / "outside", dir / "picked" / "link");
        fs::create_symlink(dir / "outside" / "secret", dir / "picked" / "file-link");
        // Canonicalised only after building, because the temporary directory may itself sit behind
        // a link and ChosenFiles returns resolved paths that the tests compare with strings built
        // from dir.
        dir = fs::canonical(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // The folder's entries, to show that nothing was left behind.
    std::vector<std::string> entries(const fs::path& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename());
        // Sorted so comparisons don't depend on the order in which the directory is listed.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Canonical root of this test's tree, set in SetUp and removed whole in TearDown.
    fs::path dir;
};

// ---- which paths a page may use ------------------------------------------------------------

struct PathCase {
    const char* name;
    std::string path;  // "$" stands for the test's folder
    bool allowed;
    // A piece expected somewhere in the error message; unused for rows that are allowed.
    const char* error_part;
};

class ChosenPaths : public Files, public ::testing::WithParamInterface<PathCase> {};

// Only a.bin is chosen and it is never created, so allowed must accept it by resolving the folder
// part and comparing the name, not by looking at the file itself.
TEST_P(ChosenPaths, OnlyTheChosenFileItselfIsAllowed) {
    ChosenFiles chosen;
    chosen.add((dir / "picked" / "a.bin").string());

    std::string path = GetParam().path;
    // Only a leading '$' is replaced, so the relative and empty rows reach allowed as written.
    if (path.starts_with('$'))
        path = dir.string() + path.substr(1);
    const auto allowed = chosen.allowed(path);
    EXPECT_EQ(allowed.ok(), GetParam().allowed) << path;
    if (allowed.ok()) {
        EXPECT_EQ(allowed.value(), (dir / "picked" / "a.bin").string());
    } else {
        EXPECT_NE(allowed.error().message.find(GetParam().error_part), std::string::npos)
            << allowed.error().message;
    }
}

// Rows that reach the chosen file through '.' or '..' pass; other names, a case variant, the
// folder itself, a trailing slash, a path below the file, a '..' escape, a linked folder leading
// outside, relative or empty input and an embedded NUL all fail. The nul row gives an explicit
// length so the string keeps its NUL and what follows it.
INSTANTIATE_TEST_SUITE_P(
    Table, ChosenPaths,
    ::testing::Values(
        PathCase{"picked", "$/picked/a.bin", true, ""},
        PathCase{"same_file_through_dot_dot", "$/picked/sub/../a.bin", true, ""},
        PathCase{"same_file_through_dot", "$/picked/./a.bin", true, ""},
        PathCase{"sibling", "$/picked/b.bin", false, "only a file chosen in a save dialog"},
        PathCase{"other_case", "$/picked/A.BIN", false, "only a file chosen in a save dialog"},
        PathCase{"parent", "$/picked", false, "only a file chosen in a save dialog"},
        PathCase{"parent_with_slash", "$/picked/", false, "does not name a file"},
        PathCase{"child", "$/picked/a.bin/x", false, "cannot resolve the folder"},
        PathCase{"dot_dot_as_name", "$/picked/a.bin/..", false, "does not name a file"},
        PathCase{"dot_dot_out", "$/picked/../outside/secret", false, "only a file chosen"},
        PathCase{"symlinked_folder_out", "$/picked/link/secret", false, "only a file chosen"},
        PathCase{"relative", "picked/a.bin", false, "must be absolute"},
        PathCase{"empty", "", false, "must be absolute"},
        PathCase{"nul", std::string("$/picked/a.bin\0x", 17), false, "NUL"}),
    [](const auto& info) { return std::string(info.param.name); });

// A choice made through the linked folder counts for where the link leads, so the same name under
// outside is allowed while a different file there stays refused.
TEST_F(Files, AChoiceMadeThroughALinkedFolderCountsForTheRealFile) {
    ChosenFiles chosen;
    chosen.add((dir / "picked" / "link" / "new.bin").string());
    EXPECT_TRUE(chosen.allowed((dir / "outside" / "new.bin").string()).ok());
    EXPECT_FALSE(chosen.allowed((dir / "outside" / "secret").string()).ok());
}

// An empty ChosenFiles refuses the very path that the other tests allow once it is chosen.
TEST_F(Files, NothingIsAllowedBeforeAChoice) {
    const ChosenFiles chosen;
    EXPECT_FALSE(chosen.allowed((dir / "picked" / "a.bin").string()).ok());
}

// ---- replacing a file's contents -----------------------------------------------------------

TEST_F(Files, ReplacingKeepsTheOldPermissionsAndLeavesNoTemporaryFile) {
    const fs::path target = dir / "picked" / "a.bin";
    put(target, "old contents that are longer");
    ::chmod(target.c_str(), 0640);

    // Default options replace the file whole; the new text is shorter than the old, so a surviving
    // tail of old contents would show in the comparison.
    ASSERT_TRUE(veneer::plugins::write_file(target, bytes_of("new"), {}).ok());
    EXPECT_EQ(contents(target), "new");
    // The mode that chmod set before the write carries over to the replaced file.
    EXPECT_EQ(mode_of(target), 0640u);
    // Only the entries made in SetUp plus a.bin remain, so no temporary file is left in the
    // folder.
    EXPECT_EQ(entries(dir / "picked"),
              (std::vector<std::string>{"a.bin", "file-link", "link", "sub"}));
}

TEST_F(Files, ANewFileGetsReadableByAllPermissions) {
    const fs::path target = dir / "picked" / "new.bin";
    ASSERT_TRUE(veneer::plugins::write_file(target, bytes_of("x"), {}).ok());
    EXPECT_EQ(contents(target), "x");
    // A file that did not exist before gets 0644, owner writable and readable by all.
    EXPECT_EQ(mode_of(target), 0644u);
}

// The file-size limit makes the write fail with EFBIG after part of the data has gone out,
// which is what a full disk does too.
class FileSizeLimit {
  public:
    // Saves the current limit, then ignores SIGXFSZ, whose default action ends the process, so
    // that going past the limit makes write fail with EFBIG instead. Only the soft limit is
    // lowered, which leaves the hard limit free for the restore.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    // Restores the limit before the handler, so the signal is never back at its default while the
    // lowered limit still applies.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, previous_handler_);
    }

  private:
    rlimit saved_{};
    // The handler in force before the constructor ran, put back by the destructor.
    sighandler_t previous_handler_;
};

TEST_F(Files, AWriteThatFailsMidwayLeavesTheOldFileIntact) {
    const fs::path target = dir / "picked" / "a.bin";
    put(target, "the old contents");
    // 1 << 20 is 1048576 bytes, far past the 64 << 10 = 65536 byte limit set below.
    const std::string large(1 << 20, 'n');
    veneer::Result<void> written;
    {
        // Scoped so the limit and the signal setting end before the checks read files back.
        const FileSizeLimit limit(64 << 10);
        written = veneer::plugins::write_file(target, bytes_of(large), {});
    }
    ASSERT_FALSE(written.ok());
    // The message tells how far the write got: exactly 65536 bytes, the point where the limit
    // stopped it.
    EXPECT_NE(written.error().message.find("File too large after 65536 bytes"), std::string::npos)
        << written.error().message;
    // Together with the unchanged entry list, this shows the partial write left neither changed
    // contents nor an extra file behind.
    EXPECT_EQ(contents(target), "the old contents");
    EXPECT_EQ(entries(dir / "picked"),
              (std::vector<std::string>{"a.bin", "file-link", "link", "sub"}));
}

struct WriteCase {
    const char* name;
    bool exists;
    WriteFileOptions options;
    bool succeeds;
    const char* after;  // the file's contents afterwards; nullptr: it does not exist
};

class WriteOptionsTable : public Files, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteOptionsTable, DecideWhatHappensToTheFile) {
    const fs::path target = dir / "picked" / "a.bin";
    if (GetParam().exists)
        put(target, "old;");
    const auto written = veneer::plugins::write_file(target, bytes_of("new"), GetParam().options);
    EXPECT_EQ(written.ok(), GetParam().succeeds) << (written ? "" : written.error().message);
    if (GetParam().after == nullptr) {
        EXPECT_FALSE(fs::exists(target));
    } else {
        EXPECT_EQ(contents(target), GetParam().after);
    }
    // picked starts out with sub, link and file-link, so four entries mean the target exists and
    // three mean it does not; either way no extra file is left.
    EXPECT_EQ(entries(dir / "picked").size(), GetParam().after ? 4u : 3u);
}

// append keeps the old text before the new one; create = false refuses a missing file; create_new
// refuses an existing one, even together with append, and then 'old;' stays in place.
INSTANTIATE_TEST_SUITE_P(
    Table, WriteOptionsTable,
    ::testing::Values(
        WriteCase{"replace", true, {}, true, "new"}, WriteCase{"create", false, {}, true, "new"},
        WriteCase{"append", true, {.append = true}, true, "old;new"},
        WriteCase{"append_creates", false, {.append = true}, true, "new"},
        WriteCase{"no_create_missing", false, {.create = false}, false, nullptr},
        WriteCase{"no_create_existing", true, {.create = false}, true, "new"},
        WriteCase{"append_no_create", false, {.append = true, .create = false}, false, nullptr},
        WriteCase{"create_new_existing", true, {.create_new = true}, false, "old;"},
        WriteCase{"create_new_missing", false, {.create_new = true}, true, "new"},
        WriteCase{"append_create_new_existing",
                  true,
                  {.append = true, .create_new = true},
                  false,
                  "old;"}),
    [](const auto& info) { return std::string(info.param.name); });

// file-link leads to outside/secret. Both write modes and both open modes must refuse it, and
// afterwards the secret's text and the link itself are unchanged.
TEST_F(Files, ASymbolicLinkAsTheFileIsNeverFollowed) {
    const fs::path link = dir / "picked" / "file-link";
    for (const WriteFileOptions options : {WriteFileOptions{}, WriteFileOptions{.append = true}}) {
        const auto written = veneer::plugins::write_file(link, bytes_of("x"), options);
        ASSERT_FALSE(written.ok());
        EXPECT_NE(written.error().message.find("it is a symbolic link"), std::string::npos)
            << written.error().message;
    }
    EXPECT_FALSE(veneer::plugins::open_file(link, {.write = true}).ok());
    EXPECT_FALSE(veneer::plugins::open_file(link, {.read = true}).ok());
    EXPECT_EQ(contents(dir / "outside" / "secret"), "secret");
    EXPECT_TRUE(fs::is_symlink(link));
}

// A folder and a FIFO are refused alike by write_file and by open_file for reading or writing.
TEST_F(Files, OnlyRegularFilesAreWrittenOrOpened) {
    const fs::path fifo = dir / "picked" / "fifo";
    // mkfifo returns 0 on success; without the FIFO the loop would only test the folder.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& path : {dir / "picked" / "sub", fifo}) {
        const auto written = veneer::plugins::write_file(path, bytes_of("x"), {});
        ASSERT_FALSE(written.ok()) << path;
        EXPECT_NE(written.error().message.find("not a regular file"), std::string::npos);
        // Opening the FIFO for writing would wait for a reader if it were not refused at once.
        EXPECT_FALSE(veneer::plugins::open_file(path, {.write = true}).ok()) << path;
        EXPECT_FALSE(veneer::plugins::open_file(path, {.read = true}).ok()) << path;
    }
}

// ---- opening ------------------------------------------------------------------------------

struct OpenCase {
    const char* name;
    bool exists;
    OpenOptions options;
    bool opens;
    const char* after;  // contents after writing "new" when it opened; nullptr: no such file
};

class OpenOptionsTable : public Files, public ::testing::WithParamInterface<OpenCase> {};

// Each row opens a.bin, which either holds 'old;' or is absent, and then checks what is left on
// disk.
TEST_P(OpenOptionsTable, FollowTheUsualRules) {
    const fs::path target = dir / "picked" / "a.bin";
    if (GetParam().exists)
        put(target, "old;");
    auto opened = veneer::plugins::open_file(target, GetParam().options);
    ASSERT_EQ(opened.ok(), GetParam().opens) << (opened ? "" : opened.error().message);
    // Writes only when the row opened for write or append, so read rows check that opening alone
    // leaves the file as it was.
    if (opened && (GetParam().options.write || GetParam().options.append)) {
        // write_all reports the number of bytes written, 3 for 'new'.
        const auto written = veneer::plugins::write_all(opened->get(), bytes_of("new"));
        ASSERT_TRUE(written.ok());
        EXPECT_EQ(written.value(), 3u);
    }
    if (GetParam().after == nullptr) {
        EXPECT_FALSE(fs::exists(target));
    } else {
        EXPECT_EQ(contents(target), GetParam().after);
    }
}

// A plain write starts at offset zero without truncating, so 'new' over 'old;' gives 'new;';
// truncate or a new file give just 'new'. Without create or create_new a missing file stays
// missing, and the last four rows must fail without touching anything.
INSTANTIATE_TEST_SUITE_P(
    Table, OpenOptionsTable,
    ::testing::Values(
        OpenCase{"read", true, {.read = true}, true, "old;"},
        OpenCase{"read_missing", false, {.read = true}, false, nullptr},
        OpenCase{"write_overwrites_from_the_start", true, {.write = true}, true, "new;"},
        OpenCase{"write_missing", false, {.write = true}, false, nullptr},
        OpenCase{"write_create", false, {.write = true, .create = true}, true, "new"},
        OpenCase{"write_truncate", true, {.write = true, .truncate = true}, true, "new"},
        OpenCase{"append", true, {.append = true}, true, "old;new"},
        OpenCase{
            "read_write_create", false, {.read = true, .write = true, .create = true}, true, "new"},
        OpenCase{"create_new_existing", true, {.write = true, .create_new = true}, false, "old;"},
        OpenCase{"create_new_missing", false, {.write = true, .create_new = true}, true, "new"},
        // Combinations that make no sense touch nothing.
        OpenCase{"no_access", false, {.create = true}, false, nullptr},
        OpenCase{"read_create", false, {.read = true, .create = true}, false, nullptr},
        OpenCase{"read_truncate", true, {.read = true, .truncate = true}, false, "old;"},
        OpenCase{"append_truncate", true, {.append = true, .truncate = true}, false, "old;"}),
    [](const auto& info) { return std::string(info.param.name); });

// A handle opened only for reading makes write_all fail, and the file keeps its text.
TEST_F(Files, WritingToAFileOpenedForReadingFails) {
    const fs::path target = dir / "picked" / "a.bin";
    put(target, "old;");
    auto opened = veneer::plugins::open_file(target, {.read = true});
    ASSERT_TRUE(opened.ok());
    EXPECT_FALSE(veneer::plugins::write_all(opened->get(), bytes_of("new")).ok());
    EXPECT_EQ(contents(target), "old;");
}

}  // namespace
