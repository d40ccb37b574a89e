// A display that is named but cannot be opened, as a stale DISPLAY from an old session is: dialogs fall
// back to the offscreen platform instead of ending the process. The platform is chosen once per
// process, so this runs in a child process of its own.
#include "sample_dialog.h"

#include "platform/dialogs/message_box.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using namespace vz::platform;
using namespace vz::test;

// A display number that no local X server serves.
std::string unserved_display()
{
    for (int number = 97;; ++number)
        if (::access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) != 0)
            return ":" + std::to_string(number);
}

[[noreturn]] void run_dialogs_on_a_stale_display()
{
    ::setenv("DISPLAY", unserved_display().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("QT_QPA_PLATFORM");
    bool all_well = true;
    const auto check = [&](bool condition, const char* what) {
        if (!condition) {
            std::fprintf(stderr, "failed: %s\n", what);
            all_well = false;
        }
    };
    ProgressDialog progress([](WindowHandle window) { post_message(window, kUpdateDone); });
    check(progress.DoModal() == kIdOk, "a dialog that ends by itself still runs");
    SampleDialog needs_a_person;
    check(needs_a_person.DoModal() == kNotShown, "a dialog that needs a person could not be shown");
    check(message_box(L"text", L"caption", MessageIcon::error) == kNotShown, "a message box could not be shown");
    std::exit(all_well ? 0 : 1);
}

TEST(StaleDisplay, DialogsFallBackToTheOffscreenPlatform)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_dialogs_on_a_stale_display(), ::testing::ExitedWithCode(0), "");
}

} // namespace
