// The Dialtuner program itself, started as a user starts it. Without a display it says so and how to get
// one, and ends with an error. On the offscreen platform, asked for as tests ask for it, against velksim:
// with nobody to see its dialog it ends at once, as it does after the "Error!" box of a library it
// cannot load.
#include <gtest/gtest.h>

#include "dialtuner_support.h"
#include "support/built_files.h"
#include "support/environment_scope.h"
#include "support/program_process.h"
#include "support/unserved_display.h"
#include "support/velksim_process.h"

#if defined(VZ_BUILT_DIALTUNER) && defined(VZ_BUILT_VELKSIM)
namespace {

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

    // The program to its end, within the bound of the dialog tests: what it wrote on standard error.
    static vz::test::ProgramEnd run()
    {
        return vz::test::run_to_end(vz::built::dialtuner, {},
                                    {.input = vz::test::Stream::inherited,
                                     .output = vz::test::Stream::inherited,
                                     .errors = vz::test::Stream::piped},
                                    dialtuner_test::dialog_bound);
    }

    vz::test::EnvironmentScope sanitizer_options{{"LSAN_OPTIONS", "TSAN_OPTIONS", "QT_QPA_PLATFORM"}};
};

TEST_F(DialtunerProgram, RunsOffscreenAgainstVelksimAndEndsWithZero)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    vz::test::VelksimProcess velksim(vz::built::velksim, {"--dir", env->device_dir()});
    ASSERT_TRUE(velksim.serving());
    install(vz::built::library);
    vz::test::ProgramEnd ended = run();
    EXPECT_EQ(ended.exit_code(), 0);
    EXPECT_EQ(ended.printed.find("display"), std::string::npos) << ended.printed;

    install(env->root() + "/missing.so");
    ended = run();
    EXPECT_EQ(ended.exit_code(), 0);
    EXPECT_EQ(ended.printed.find("display"), std::string::npos) << ended.printed;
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
        const vz::test::ProgramEnd ended = run();
        EXPECT_EQ(ended.exit_code(), 1) << c.why;
        EXPECT_NE(ended.printed.find("Dialtuner needs a display for its window, and " + c.why + ".\n"),
                  std::string::npos)
            << ended.printed;
        EXPECT_NE(ended.printed.find("apt-get install -y xvfb; Xvfb :77 &\n    DISPLAY=:77 Dialtuner\n"),
                  std::string::npos)
            << ended.printed;
    }
}

} // namespace
#endif
