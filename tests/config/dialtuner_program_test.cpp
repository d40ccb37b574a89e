// The Dialtuner program itself, started as a user starts it, offscreen against velksim: with nobody to
// see its dialog it ends at once, as it does after the "Error!" box of a library it cannot load.
#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

#include "dialtuner_support.h"
#include "support/built_files.h"
#include "support/velksim_process.h"

#if defined(VZ_BUILT_DIALTUNER) && defined(VZ_BUILT_VELKSIM)
namespace {

// The program's exit status, or -1 when it did not end within the bound (it is then killed).
int run_dialtuner()
{
    char* argv[] = {const_cast<char*>(vz::built::dialtuner), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, vz::built::dialtuner, nullptr, nullptr, argv, environ) != 0)
        return -1;
    int status = 0;
    const bool ended = dialtuner_test::eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class DialtunerProgram : public dialtuner_test::DialtunerTest {
protected:
    void SetUp() override
    {
        DialtunerTest::SetUp();
        // In the sanitizer builds the program's leak checker is told of the font library's cache, and
        // its race checker of Qt, which is not built for it (its event queue's ordering is invisible
        // to it), as the tests' own checkers are.
        const std::string leaks = env->root() + "/lsan.supp";
        vz::test::TempEnvironment::write_file(leaks, "leak:libfontconfig.so\n");
        ::setenv("LSAN_OPTIONS", ("suppressions=" + leaks).c_str(), 1);
        const std::string races = env->root() + "/tsan.supp";
        vz::test::TempEnvironment::write_file(races, "race:libQt6Core.so\nrace:libQt6Gui.so\n"
                                                     "race:libQt6Widgets.so\nrace:libfontconfig.so\n"
                                                     "race:libglib-2.0.so\n");
        ::setenv("TSAN_OPTIONS", ("suppressions=" + races).c_str(), 1);
    }

    vz::test::EnvironmentScope sanitizer_options{{"LSAN_OPTIONS", "TSAN_OPTIONS"}};
};

TEST_F(DialtunerProgram, RunsOffscreenAgainstVelksimAndEndsWithZero)
{
    vz::test::VelksimProcess velksim(vz::built::velksim, {"--dir", env->device_dir()});
    ASSERT_TRUE(velksim.serving());
    install(vz::built::library);
    EXPECT_EQ(run_dialtuner(), 0);

    install(env->root() + "/missing.so");
    EXPECT_EQ(run_dialtuner(), 0);
}

} // namespace
#endif
