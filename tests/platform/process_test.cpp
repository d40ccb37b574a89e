/*
 * Tests run_program_and_wait, which starts a program by path with no arguments and no shell, waits
 * for it, and returns its exit status. It returns 128 plus the signal number for a program killed
 * by a signal, or nothing when the program cannot start. The started program keeps the caller's
 * environment but not its open file descriptors. The fixture writes shell scripts into a
 * TempEnvironment folder and marks them executable.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "support/temp_environment.h"

namespace {

using vz::platform::run_program_and_wait;

class ProcessTest : public ::testing::Test {
protected:
    // Writes an executable shell script; the program started is the script itself, not a shell.
    std::string script(const std::string& name, const std::string& body)
    {
        std::string path = env.root() + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        // Replaces the file's permissions with read, write and execute for the owner only, which
        // is enough to run it.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }

    vz::test::TempEnvironment env;
};

TEST_F(ProcessTest, ReturnsTheExitStatusOrNothingWhenItCannotStart)
{
    struct Case {
        std::string path;
        std::optional<int> expected;
    } cases[] = {
        {"/bin/true", 0},
        {"/bin/false", 1},
        {env.root() + "/missing", std::nullopt},
        {env.root(), std::nullopt}, // a folder
        {script("killed", "kill -9 $$"), 128 + 9},
        {script("status", "exit 7"), 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run_program_and_wait(c.path), c.expected) << c.path;
}

TEST_F(ProcessTest, TheOnlyArgumentIsThePathAndNoShellReadsIt)
{
    const std::string out = env.root() + "/out";
    // The file name holds a semicolon and a second command. The script prints its argument count
    // and $0, so "0:" and the exact path prove the path was passed whole and no shell split it.
    const std::string path = script("run me; touch pwned", "echo \"$#:$0\" > '" + out + "'");
    ASSERT_EQ(run_program_and_wait(path), 0);
    std::string line;
    std::getline(std::ifstream(out), line);
    EXPECT_EQ(line, "0:" + path);
    // No shell ran the name's second command, so neither folder holds its file.
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    EXPECT_FALSE(std::filesystem::exists(env.root() + "/pwned"));
}

TEST_F(ProcessTest, KeepsTheEnvironmentButNotTheOpenFiles)
{
    // Opened without O_CLOEXEC, so only run_program_and_wait can keep this descriptor out of the
    // child.
    int fd = open("/dev/null", O_RDONLY); // inheritable on purpose
    ASSERT_GE(fd, 3);
    setenv("VZ_PROCESS_TEST", "inherited", 1);
    // The script exits 2 if the variable is missing and 3 if the descriptor is open in the child,
    // so 0 means both rules held.
    const std::string path = script("check",
        "[ \"$VZ_PROCESS_TEST\" = inherited ] || exit 2\n"
        "[ -e /proc/self/fd/" + std::to_string(fd) + " ] && exit 3\n"
        "exit 0");
    EXPECT_EQ(run_program_and_wait(path), 0);
    unsetenv("VZ_PROCESS_TEST");
    close(fd);
}

} // namespace
