// A display that is named but cannot be opened, as a stale DISPLAY from an old session is: dialogs fall
// back to the offscreen platform instead of ending the process. The platform is chosen once per
// process, so this runs in a child process of its own.
#include "sample_dialog.h"

#include "platform/dialogs/display.h"
#include "platform/dialogs/message_box.h"
#include "support/unserved_display.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace vz::platform;
using namespace vz::test;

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
    check(dialog_platform() == "offscreen", "the platform in use is told");
    std::exit(all_well ? 0 : 1);
}

TEST(StaleDisplay, DialogsFallBackToTheOffscreenPlatform)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_dialogs_on_a_stale_display(), ::testing::ExitedWithCode(0), "");
}

} // namespace
