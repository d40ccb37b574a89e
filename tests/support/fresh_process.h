// Some tests need the library's first call in their process (the log switch and the first last-error
// text are decided there, once per process). ctest runs every test alone; a run of the whole program
// does not, so such a test runs itself again alone, in a new process of the same program.
#pragma once
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace vz::test {

inline constexpr char fresh_process_mark[] = "VZ_TEST_FRESH_PROCESS";

// True when the current test has run in a new process of this program, which judged it; false in that
// process, where the test's body goes on.
inline bool ran_in_a_fresh_process()
{
    if (std::getenv(fresh_process_mark))
        return false;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string program = "/proc/self/exe";
    std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    char* argv[] = {program.data(), filter.data(), nullptr};
    std::string mark = std::string(fresh_process_mark) + "=1";
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
        envp.push_back(*e);
    envp.push_back(mark.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data());
    EXPECT_EQ(spawned, 0) << "could not run the test in a new process";
    if (spawned != 0)
        return true;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the test failed in its own process";
    return true;
}

} // namespace vz::test
