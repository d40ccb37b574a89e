// When a dialog is shown, who ends it, and what DoModal returns.
#include "modal_run.h"
#include "sample_dialog.h"

#include "platform/dialogs/message_box.h"

#include <gtest/gtest.h>

#include <future>

namespace {

using namespace std::chrono_literals;
using namespace vz::platform;
using namespace vz::test;
using Log = std::vector<std::string>;

// With neither a display nor a DialogDriver alive, DoModal still runs OnInitDialog, then returns
// kNotShown instead of waiting for input that cannot come, and the dialog is no longer running
// afterwards.
TEST(DialogModal, ADialogThatNeedsAPersonIsNotShownWithoutDisplayOrDriver)
{
    SampleDialog dialog;
    EXPECT_EQ(dialog.DoModal(), kNotShown);
    EXPECT_TRUE(dialog.initialised); // OnInitDialog ran: it might have ended the dialog by itself
    EXPECT_FALSE(dialog.running());
}

// Ends itself from OnInitDialog with the result given to its constructor, so the window is never
// shown and DoModal returns that result.
class EndingDialog : public Dialog {
public:
    explicit EndingDialog(int result)
        : Dialog(DialogTemplate{L"Ends at once", 100, 40, {{ControlKind::push_button, kIdOk, 25, 20, 50, 14, L"OK"}}}),
          result_(result)
    {
    }

protected:
    bool OnInitDialog() override
    {
        // Ending inside OnInitDialog, before the window is shown, is allowed; DoModal then returns
        // result_.
        end_dialog(result_);
        return true;
    }

private:
    int result_;
};

// The driver made first sees no window from EndingDialog and stays usable: the next dialog run
// under it, the SampleDialog, is the one it finds.
TEST(DialogModal, OnInitDialogMayEndTheDialogBeforeItIsShown)
{
    DialogDriver driver;
    EndingDialog ending(kIdOk);
    EXPECT_EQ(ending.DoModal(), kIdOk);
    EXPECT_FALSE(driver.wait_shown(0ms)); // never shown: the driver waits for the next one

    SampleDialog sample;
    ModalRun run(sample, &driver);
    EXPECT_EQ(driver.caption(), L"Sample Controls");
    // Under ModalRun with a driver, OnInitDialog does not run on the test's thread.
    EXPECT_NE(sample.init_thread, std::this_thread::get_id());
    driver.click(kIdCancel);
    EXPECT_EQ(run.result(), kIdCancel);
}

// OnInitDialog rebuilds the report on every run, so each round sees three items, not six, and
// selecting item round picks Alpha in round 0 and Bravo in round 1 (sorted by data 1, 2, 3).
TEST(DialogModal, TheSameDialogRunsAgainWithFreshControls)
{
    SampleDialog dialog;
    for (int round = 0; round < 2; ++round) {
        DialogDriver driver;
        ModalRun run(dialog, &driver);
        EXPECT_EQ(driver.list_texts(sample::kReport).size(), 3u);
        driver.select_item(sample::kReport, round);
        driver.click(kIdOk);
        EXPECT_EQ(run.result(), kIdOk);
    }
    EXPECT_EQ(dialog.log, (Log{"select Alpha", "ok Alpha", "select Bravo", "ok Bravo"}));
}

// A throwing command handler ends the run, the window closes and the exception comes out of
// run.result(); one thrown from on_init inside OnInitDialog comes straight out of DoModal, with no
// driver at all.
TEST(DialogModal, AnExceptionInAHandlerEndsTheDialogAndReachesTheCaller)
{
    SampleDialog dialog;
    dialog.on_command(kIdOk, [] { throw std::logic_error("inspection failed"); });
    DialogDriver driver;
    ModalRun run(dialog, &driver);
    driver.click(kIdOk);
    EXPECT_THROW(run.result(), std::logic_error);
    EXPECT_TRUE(driver.closed());

    SampleDialog failing;
    failing.on_init = [](SampleDialog&) { throw std::runtime_error("no devices"); };
    EXPECT_THROW(failing.DoModal(), std::runtime_error);
}

TEST(DialogModal, AMessageBoxNeedsADriverWithoutADisplay)
{
    // With no display and no driver, message_box returns kNotShown rather than blocking.
    EXPECT_EQ(message_box(L"Selection Invalid.", L"Selection Invalid", MessageIcon::error), kNotShown);

    // OK, Enter, Escape and the close box must each end the box with kIdOk.
    const std::function<void(DialogDriver&)> dismissals[] = {
        [](DialogDriver& d) { d.click(kIdOk); },
        [](DialogDriver& d) { d.press_enter(); },
        [](DialogDriver& d) { d.press_escape(); },
        [](DialogDriver& d) { d.click_close_box(); },
    };
    for (const auto& dismiss : dismissals) {
        DialogDriver driver;
        // message_box blocks until it is dismissed, so it runs on its own thread while this one
        // drives it.
        auto result = std::async(std::launch::async, [] {
            return message_box(L"Requires Firmware update, must use USB connection", L"Firmware update required",
                               MessageIcon::error, nullptr, true);
        });
        EXPECT_EQ(driver.caption(), L"Firmware update required");
        EXPECT_EQ(driver.message_text(), L"Requires Firmware update, must use USB connection");
        EXPECT_EQ(driver.message_icon(), MessageIcon::error);
        EXPECT_THROW(driver.text(5004), std::runtime_error); // a message box has no such controls
        dismiss(driver);
        // A bounded wait, so a box that never closes fails the test instead of hanging it.
        ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(result.get(), kIdOk);
    }
}

// Handlers of a running dialog may start nested modal runs. The inner dialog and the box each get
// a driver made before the click that opens them; the progress dialog ends by itself and needs
// none.
TEST(DialogModal, HandlersMayRunDialogsAndMessageBoxesOfTheirOwn)
{
    SampleDialog outer;
    SampleDialog inner(&outer);
    int inner_result = 0, box_result = 0, progress_result = 0;
    outer.on_command(sample::kRefresh, [&] { inner_result = inner.DoModal(); });
    outer.on_command(sample::kShowNote, [&] {
        box_result = message_box(L"Almost there", L"Note", MessageIcon::information, &outer);
    });
    // A nested dialog that ends by itself, fed by a worker while the outer dialog waits.
    ProgressDialog progress([](WindowHandle window) {
        post_message(window, kUpdateStart);
        // 500 of 1000 becomes the logged progress 50.
        post_message(window, kUpdateProgress, 500, 1000);
        post_message(window, kUpdateDone, 100);
    });
    outer.on_command(sample::kCheck, [&] { progress_result = progress.DoModal(); });

    DialogDriver outer_driver;
    ModalRun run(outer, &outer_driver);
    {
        DialogDriver inner_driver;
        outer_driver.click(sample::kRefresh); // returns once the inner dialog runs
        inner_driver.select_item(sample::kReport, 2);
        inner_driver.click(kIdOk);
        EXPECT_TRUE(inner_driver.wait_closed());
    }
    {
        DialogDriver box_driver;
        outer_driver.click(sample::kShowNote);
        EXPECT_EQ(box_driver.message_text(), L"Almost there");
        box_driver.click(kIdOk);
        EXPECT_TRUE(box_driver.wait_closed());
    }
    // The progress dialog ends on kUpdateDone with kIdOk, which lands in progress_result.
    outer_driver.click(sample::kCheck);
    outer_driver.click(kIdCancel);
    EXPECT_EQ(run.result(), kIdCancel);
    EXPECT_EQ(inner_result, kIdOk);
    EXPECT_EQ(box_result, kIdOk);
    EXPECT_EQ(progress_result, kIdOk);
    EXPECT_EQ(inner.log, (Log{"select Charlie", "ok Charlie"}));
    EXPECT_EQ(progress.log, (Log{"start", "progress 50", "done"}));
}

// Destroying the driver while its dialog is still shown ends that dialog, and DoModal returns
// kNotShown.
TEST(DialogModal, ADriverLeftBehindEndsItsDialog)
{
    SampleDialog dialog;
    std::future<int> result;
    {
        DialogDriver driver;
        // DoModal blocks until the dialog ends, so it runs on another thread while this one waits
        // for the window.
        result = std::async(std::launch::async, [&] { return dialog.DoModal(); });
        ASSERT_TRUE(driver.wait_shown());
    }
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(result.get(), kNotShown);
}

} // namespace
