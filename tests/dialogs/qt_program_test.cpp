// Dialogs in a process that has a Qt application of its own, as the configuration program has.
// A process holds one Qt application, so this runs in a child process of its own.
#include "sample_dialog.h"

#include "platform/dialogs/test_driver.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdio>

namespace {

using namespace vz::platform;
using namespace vz::test;
using Log = std::vector<std::string>;

bool all_well = true;

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "failed: %s\n", what);
        all_well = false;
    }
}

// Drives from a thread of its own; a failure is reported, not thrown past the thread.
std::thread script(std::function<void()> steps)
{
    return std::thread([steps] {
        try {
            steps();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "failed: %s\n", e.what());
            all_well = false;
        }
    });
}

[[noreturn]] void run_inside_a_qt_program()
{
    static char name[] = "qt-program", option[] = "-platform", platform[] = "offscreen";
    static char* argv[] = {name, option, platform, nullptr};
    static int argc = 3;
    QApplication app(argc, argv);

    {
        // Called on the program's own thread: the dialog runs right there.
        SampleDialog dialog;
        DialogDriver driver;
        std::thread steps = script([&] {
            driver.select_item(sample::kReport, 1);
            driver.click(kIdOk);
        });
        int result = dialog.DoModal();
        steps.join();
        check(result == kIdOk, "DoModal on the program's thread");
        check(dialog.init_thread == std::this_thread::get_id(), "OnInitDialog on the program's thread");
        check(dialog.log == Log{"select Bravo", "ok Bravo"}, "notifications");
    }
    {
        // Called from a worker while the program's thread runs its event loop.
        SampleDialog dialog;
        DialogDriver driver;
        int result = 0;
        std::thread worker([&] {
            result = dialog.DoModal();
            QMetaObject::invokeMethod(&app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        });
        std::thread steps = script([&] { driver.click(kIdCancel); });
        app.exec();
        worker.join();
        steps.join();
        check(result == kIdCancel, "DoModal from a worker");
        check(dialog.init_thread == std::this_thread::get_id(), "OnInitDialog on the program's thread");
    }
    {
        // A dialog that ends by itself needs no driver here either.
        ProgressDialog progress([](WindowHandle window) { post_message(window, kUpdateDone); });
        check(progress.DoModal() == kIdOk, "a dialog that ends by itself");
    }
    std::exit(all_well ? 0 : 1);
}

TEST(DialogsInAQtProgram, DoModalUsesTheProgramsApplicationAndThread)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_inside_a_qt_program(), ::testing::ExitedWithCode(0), "");
}

} // namespace
