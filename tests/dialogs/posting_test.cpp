// Messages posted to a dialog from other threads while its modal loop runs.
#include "sample_dialog.h"

#include "platform/dialogs/dialog.h"
#include "platform/window_messages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "support/device_events.h"
#include "support/temp_environment.h"

namespace {

using namespace vz::platform;
using namespace vz::test;
using Log = std::vector<std::string>;

// The worker posts 200 progress steps, each followed by a text, then a null text and kUpdateDone.
// The log must keep that posting order, and every handler must run on one thread that is neither
// the test's nor the worker's.
TEST(DialogPosting, AWorkerReachesTheDialogInOrderOnTheGuiThread)
{
    constexpr int kSteps = 200;
    ProgressDialog dialog([](WindowHandle window) {
        post_message(window, kUpdateStart);
        for (int done = 1; done <= kSteps; ++done) {
            post_message(window, kUpdateProgress, done, kSteps);
            post_text_message(window, kUpdateText, std::make_unique<std::wstring>(L"step " + std::to_wstring(done)));
        }
        // A null text is still delivered and is logged as text null.
        post_text_message(window, kUpdateText, nullptr);
        post_message(window, kUpdateDone, 100);
    });
    // Nobody watches: a dialog that ends by itself still runs without a display or a driver.
    EXPECT_EQ(dialog.DoModal(), kIdOk);

    Log expected{"start"};
    for (int done = 1; done <= kSteps; ++done) {
        // The same truncating percentage as the handler: step 1 gives 0, step 3 gives 1, step 200
        // gives 100.
        expected.push_back("progress " + std::to_string(int(double(done) / kSteps * 100)));
        expected.push_back("text step " + std::to_string(done));
    }
    expected.push_back("text null");
    expected.push_back("done");
    EXPECT_EQ(dialog.log, expected);
    for (std::thread::id id : dialog.handler_threads) {
        EXPECT_EQ(id, dialog.handler_threads.front());
        EXPECT_NE(id, std::this_thread::get_id());
        EXPECT_NE(id, dialog.worker_thread);
    }
}

// The handle is none before and after the run, a post to the old handle after DoModal has returned
// fails, and a text posted after the done handler ended the dialog is never logged.
TEST(DialogPosting, PostsFailOutsideTheRunAndUnhandledStringsAreFreed)
{
    std::promise<WindowHandle> handle;
    ProgressDialog dialog([&](WindowHandle window) {
        handle.set_value(window);
        // The done handler ends the dialog; the text after it is never handled but freed.
        post_message(window, kUpdateDone);
        post_text_message(window, kUpdateText, std::make_unique<std::wstring>(L"too late"));
    });
    EXPECT_EQ(dialog.handle(), WindowHandle::none);
    EXPECT_EQ(dialog.DoModal(), kIdOk);
    // The worker hands out the handle it was given, so the test can post to it once the run is
    // over.
    WindowHandle used = handle.get_future().get();
    EXPECT_NE(used, WindowHandle::none);
    EXPECT_FALSE(post_message(used, kUpdateStart));
    EXPECT_EQ(dialog.handle(), WindowHandle::none);
    EXPECT_EQ(dialog.log, (Log{"done"}));
}

// Registers before its worker starts, as a window waiting for a device does.
class DeviceWatchingDialog : public ProgressDialog {
public:
    using ProgressDialog::ProgressDialog;
    // Read after DoModal: whether registration had taken effect inside OnInitDialog.
    bool registered_in_init = false;

protected:
    bool OnInitDialog() override
    {
        register_device_changes();
        registered_in_init = device_changes_registered();
        return ProgressDialog::OnInitDialog();
    }
};

// This worker never posts kUpdateDone, so the device-change handler records wparam and path and
// ends the dialog itself. The only entry seen must be an arrival for the node the worker created.
TEST(DialogPosting, ADialogRegisteredForDeviceChangesHearsAnArrival)
{
    TempEnvironment env;
    const std::string path = env.device_dir() + "/USB#VID_1A2B&PID_0C07#DIALOG";
    DeviceWatchingDialog dialog([&](WindowHandle) { create_socket_node(path); });
    std::vector<std::pair<uintptr_t, std::string>> seen;
    dialog.on_message(kMessageDeviceChange, [&](Message& m) {
        seen.emplace_back(m.wparam, m.device_path);
        dialog.end_dialog(kIdOk);
        return 0;
    });
    EXPECT_EQ(dialog.DoModal(), kIdOk);
    EXPECT_TRUE(dialog.registered_in_init);
    EXPECT_FALSE(dialog.device_changes_registered()); // ended with the window
    EXPECT_EQ(seen, (std::vector<std::pair<uintptr_t, std::string>>{{kDeviceArrival, path}}));
}

} // namespace
