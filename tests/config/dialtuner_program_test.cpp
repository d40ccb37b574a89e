// The Dialtuner program itself, started as a user starts it. Without a display it says so and how to get
// one, and ends with an error. On the offscreen platform, asked for as tests ask for it, against velksim:
// with nobody to see its dialog it ends at once, as it does after the "Error!" box of a library it
// cannot load.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>

#include "dialtuner_support.h"
#include "support/built_files.h"
#include "support/unserved_display.h"
#include "support/velksim_process.h"

#if defined(VZ_BUILT_DIALTUNER) && defined(VZ_BUILT_VELKSIM)
namespace {

struct Ended {
    int exit_code; // -1 when it did not end within the bound (it is then killed)
    std::string errors; // what it wrote on standard error
};

Ended run_dialtuner(const std::string& errors_file)
{
    char* argv[] = {const_cast<char*>(vz::built::dialtuner), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, vz::built::dialtuner, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return {-1, "not started"};
    int status = 0;
    const bool ended = dialtuner_test::eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    std::ifstream errors(errors_file);
    return {ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1,
            std::string(std::istreambuf_iterator<char>(errors), std::istreambuf_iterator<char>())};
}

void set_or_unset(const char* name, const char* value)
{
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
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

    Ended run() const { return run_dialtuner(env->root() + "/stderr.txt"); }

    vz::test::EnvironmentScope sanitizer_options{{"LSAN_OPTIONS", "TSAN_OPTIONS", "QT_QPA_PLATFORM"}};
};

TEST_F(DialtunerProgram, RunsOffscreenAgainstVelksimAndEndsWithZero)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    vz::test::VelksimProcess velksim(vz::built::velksim, {"--dir", env->device_dir()});
    ASSERT_TRUE(velksim.serving());
    install(vz::built::library);
    Ended ended = run();
    EXPECT_EQ(ended.exit_code, 0);
    EXPECT_EQ(ended.errors.find("display"), std::string::npos) << ended.errors;

    install(env->root() + "/missing.so");
    ended = run();
    EXPECT_EQ(ended.exit_code, 0);
    EXPECT_EQ(ended.errors.find("display"), std::string::npos) << ended.errors;
}

TEST_F(DialtunerProgram, WithoutADisplayItSaysSoAndHowToGetOneAndEndsWithAnError)
{
    const std::string stale = vz::test::unserved_display();
    struct Case {
        const char* display;
        const char* platform; // QT_QPA_PLATFORM
        std::string why;
    };
    const Case cases[] = {
        {nullptr, nullptr, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        {stale.c_str(), nullptr, "DISPLAY=" + stale + " cannot be opened"},
        {stale.c_str(), "xcb", "DISPLAY=" + stale + " cannot be opened (QT_QPA_PLATFORM=xcb)"},
    };
    // Also with a library that cannot be loaded: without a display there is no "Error!" box to see.
    install(env->root() + "/missing.so");
    for (const Case& c : cases) {
        set_or_unset("DISPLAY", c.display);
        set_or_unset("QT_QPA_PLATFORM", c.platform);
        const Ended ended = run();
        EXPECT_EQ(ended.exit_code, 1) << c.why;
        EXPECT_NE(ended.errors.find("Dialtuner needs a display for its window, and " + c.why + ".\n"),
                  std::string::npos)
            << ended.errors;
        EXPECT_NE(ended.errors.find("apt-get install -y xvfb; Xvfb :77 &\n    DISPLAY=:77 Dialtuner\n"),
                  std::string::npos)
            << ended.errors;
    }
}

} // namespace
#endif
