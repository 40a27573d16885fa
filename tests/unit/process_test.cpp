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

TEST_F(SpawnDetached, RefusesProgramsItCannotRun) {
    const std::string argument = "x";
    EXPECT_FALSE(veneer::spawn_detached("recorder", std::span(&argument, 1)).ok());
    EXPECT_FALSE(veneer::spawn_detached((dir / "missing").string(), std::span(&argument, 1)).ok());
}

}  // namespace
