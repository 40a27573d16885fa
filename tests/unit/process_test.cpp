#include "veneer/process.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

class SpawnDetached : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("spawn-" + std::to_string(getpid()));
        fs::create_directories(dir);
        record = dir / "record";
        program = dir / "recorder";
        std::ofstream script(program);
        // Records its arguments one per line, its session and what its standard streams are.
        script << "#!/bin/sh\n"
               << "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; "
               << "echo \"sid=$(ps -o sid= -p $$ | tr -d ' ')\"; "
               << "echo \"stdin=$(readlink /proc/$$/fd/0)\"; "
               << "echo \"stderr=$(readlink /proc/$$/fd/2)\"; } > " << record << ".part\n"
               << "mv " << record << ".part " << record << "\n";
        script.close();
        fs::permissions(program, fs::perms::owner_all);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string wait_for_record() {
        for (int i = 0; i < 200 && !fs::exists(record); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::ifstream in(record);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path dir, record, program;
};

TEST_F(SpawnDetached, PassesTheArgumentUnchangedInASessionOfItsOwnWithNullStreams) {
    const std::string argument = "https://example.org/a b?q=$(touch x)&r=`id`;|";
    ASSERT_TRUE(veneer::spawn_detached(program, std::span(&argument, 1)).ok());
    const std::string text = wait_for_record();
    std::istringstream lines(text);
    std::string first;
    std::getline(lines, first);
    EXPECT_EQ(first, argument);
    EXPECT_EQ(text.find("sid=" + std::to_string(getsid(0))), std::string::npos) << text;
    EXPECT_NE(text.find("stdin=/dev/null"), std::string::npos) << text;
    EXPECT_NE(text.find("stderr=/dev/null"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(dir / "x"));
}

// What makes a start fail, and the words of the reason it gives. `program` is a file name in
// the test's folder (written with `contents` and `mode` unless empty), "$recorder" for the
// fixture's recorder, or a path of its own.
struct StartFailureCase {
    const char* name;
    std::string program;
    std::string contents;
    fs::perms mode;
    std::string argument;
    const char* reason;
};

void PrintTo(const StartFailureCase& c, std::ostream* out) {
    *out << c.name;
}

class SpawnFailure : public SpawnDetached,
                     public ::testing::WithParamInterface<StartFailureCase> {};

TEST_P(SpawnFailure, IsReportedAndNothingRuns) {
    const StartFailureCase& c = GetParam();
    std::string path = c.program == "$recorder" ? program.string() : c.program;
    if (!c.contents.empty()) {
        path = (dir / c.program).string();
        std::ofstream(path) << c.contents;
        fs::permissions(path, c.mode);
    }
    const auto started = veneer::spawn_detached(path, std::span(&c.argument, 1));
    ASSERT_FALSE(started.ok()) << path;
    EXPECT_NE(started.error().message.find(c.reason), std::string::npos) << started.error().message;
    // The one program that could have run is the recorder.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fs::exists(record));
}

constexpr std::size_t over_argument_limit = 200 * 1024;  // one argument may hold 128 KiB

INSTANTIATE_TEST_SUITE_P(
    Table, SpawnFailure,
    ::testing::Values(
        StartFailureCase{"relative_path", "recorder", "", {}, "x", "absolute path"},
        StartFailureCase{"missing", "/nonexistent/recorder", "", {}, "x", "No such file"},
        StartFailureCase{"argument_over_the_limit",
                         "$recorder",
                         "",
                         {},
                         "https://example.org/?" + std::string(over_argument_limit, 'a'),
                         "Argument list too long"},
        StartFailureCase{"argument_with_nul",
                         "$recorder",
                         "",
                         {},
                         std::string("https://a.example/\0b", 20),
                         "NUL character"},
        StartFailureCase{"missing_interpreter", "script", "#!/nonexistent/sh\n",
                         fs::perms::owner_all, "x", "No such file"},
        StartFailureCase{"not_a_program", "garbage", std::string("\x7f\x01\x02junk", 7),
                         fs::perms::owner_all, "x", "Exec format error"},
        StartFailureCase{"not_executable", "plain", "#!/bin/sh\n",
                         fs::perms::owner_read | fs::perms::owner_write, "x", "Permission denied"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
