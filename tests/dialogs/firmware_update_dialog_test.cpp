// The library's progress dialog "Updating Firmware" on the offscreen platform, running whole updates
// of the simulated device on its worker thread.
#include "modal_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

#include "passthru/common/timing.h"
#include "passthru/device/device.h"
#include "passthru/device/firmware_update_dialog.h"
#include "passthru/device/firmware_update_worker.h"
#include "platform/dialogs/test_driver.h"
#include "sim/device_folder.h"
#include "sim/firmware_commands.h"
#include "sim/sim_device.h"
#include "support/device_on_sim.h"
#include "support/firmware_update_support.h"
#include "sample_dialog.h"

namespace {

using namespace vz::platform;
using namespace update_test;
using device_test::bound;
using device_test::wide;

class UpdateDialogOnSim : public ::testing::Test {
public:
    using Fixture = UpdateDialogOnSim;

protected:
    void SetUp() override
    {
        ::setenv("VZ_DEVICE_DIR", folder.path().c_str(), 1);
        timing().transaction_ms = 2000;
        timing().rearrival_ms = 3000;
        sim.plug();
        firmware = std::make_unique<vz::sim::FirmwareCommands>(sim);
    }
    void TearDown() override
    {
        firmware.reset();
        ::unsetenv("VZ_DEVICE_DIR");
    }

public:
    vz::sim::FirmwareModel& model() { return firmware->model(); }
    std::wstring name() const { return wide(sim.instance_id()); }

    // A device object of the library with its link started, as a caller hands it over.
    cPassThruDevice* opened_device()
    {
        auto* device = new cPassThruDevice(0, 0, name());
        device->link.start(device->name);
        EXPECT_TRUE(sim.wait_connected(true, bound));
        return device;
    }

    device_test::TimingScope timing_scope;
    RegistryScope registry;
    vz::sim::SimDeviceFolder folder;
    vz::sim::SimDevice sim{folder.path()};
    std::unique_ptr<vz::sim::FirmwareCommands> firmware;
};

TEST_F(UpdateDialogOnSim, AnOutdatedDeviceIsUpdatedEndToEndAndTheDialogCannotBeCancelledMeanwhile)
{
    set_main_board(model(), wire::BOARDSTATUS_FIRMWARE, true);
    // The device stays away after its first reset until the test has looked at the dialog.
    firmware->reflash().set_stays_away(true);
    DialogDriver driver;
    CFirmwareUpdate dialog(nullptr, name(), nullptr);
    vz::test::ModalRun run(dialog, &driver);
    ASSERT_TRUE(driver.wait_shown());
    ASSERT_TRUE(firmware->reflash().wait_away(bound));
    EXPECT_EQ(driver.caption(), L"Updating Firmware");
    EXPECT_EQ(driver.text(IDC_FWUPDATE_TEXT), L"Starting Firmware Update");
    EXPECT_EQ(driver.progress(IDC_FWUPDATE_PROGRESS), 0);
    const std::string picture = folder.path() + "/update.png";
    EXPECT_TRUE(driver.save_screenshot(picture));
    EXPECT_TRUE(std::filesystem::exists(picture));

    // A text message without its text changes nothing; the bar shows the share of bytes done.
    ASSERT_TRUE(post_text_message(dialog.handle(), WM_FWUPDATE_TEXT, nullptr));
    ASSERT_TRUE(post_message(dialog.handle(), WM_FWUPDATE_PROGRESS, 500, 1000));
    EXPECT_TRUE(device_test::eventually([&] { return driver.progress(IDC_FWUPDATE_PROGRESS) == 50; }));
    EXPECT_EQ(driver.text(IDC_FWUPDATE_TEXT), L"Starting Firmware Update");

    driver.press_escape();
    driver.click_close_box();
    EXPECT_FALSE(driver.closed());
    EXPECT_TRUE(dialog.running());

    firmware->reflash().set_stays_away(false);
    firmware->reflash().come_back();
    EXPECT_EQ(run.result(std::chrono::seconds(10)), kIdOk);
    EXPECT_EQ(firmware->reflash().departures(), 2u);
    const vz::sim::BoardState main = model().board(0);
    EXPECT_EQ(main.bootloader_version, vz::sim::current_bootloader_version);
    EXPECT_EQ(main.firmware_crc, vz::sim::current_firmware_crc);
    // The worker has closed the device it opened.
    EXPECT_TRUE(sim.wait_connected(false, bound));
}

TEST_F(UpdateDialogOnSim, EndsByItselfAfterOneOrTwoPassesOrAFailedUpdate)
{
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"up to date: one pass, nothing flashed", [] {},
         [this] {
             for (const vz::sim::Frame& frame : sim.frames_received())
                 EXPECT_NE(device_test::command_of(frame), wire::cReflashBoard);
         }},
        {"invalid firmware in the boot code: two passes",
         [this] {
             set_main_board(model(), wire::BOARDSTATUS_BOOTLOADER, false);
             model().update([](vz::sim::FirmwareState& s) { s.main_board().firmware_valid = false; });
         },
         [this] {
             EXPECT_TRUE(model().board(0).runs_firmware());
             EXPECT_TRUE(model().board(0).firmware_valid);
         }},
        {"a transaction that times out",
         [this] {
             timing().transaction_ms = 200;
             set_main_board(model(), wire::BOARDSTATUS_BOOTLOADER, false);
             model().update([](vz::sim::FirmwareState& s) { s.main_board().firmware_valid = false; });
             firmware->script().always(wire::cReflashBoard, vz::sim::ScriptedReply{.silent = true});
         },
         [this] { EXPECT_FALSE(model().board(0).firmware_valid); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model().set_board(0, vz::sim::default_main_board(sim.serial()));
        firmware->script().clear();
        sim.clear_frames_received();
        timing().transaction_ms = 2000;
        c.prepare();
        // Handed a device object, the dialog's worker owns it and destroys it.
        CFirmwareUpdate dialog(nullptr, name(), opened_device());
        EXPECT_EQ(dialog.DoModal(), kIdOk);
        EXPECT_TRUE(sim.wait_connected(false, bound));
        c.check();
    }
}

TEST_F(UpdateDialogOnSim, ADialogThatNeverRanDestroysTheDeviceItWasGiven)
{
    {
        CFirmwareUpdate dialog(nullptr, name(), opened_device());
    }
    EXPECT_TRUE(sim.wait_connected(false, bound));
}

// Run in a child process: no thread can be made there any more once the user it runs as may own no
// further tasks.
[[noreturn]] void start_without_a_worker_thread(UpdateDialogOnSim::Fixture& f)
{
    cPassThruDevice* device = f.opened_device();
    // The GUI thread runs before threads run out.
    vz::test::ProgressDialog warm_up([](WindowHandle window) { post_message(window, vz::test::kUpdateDone); });
    bool well = warm_up.DoModal() == kIdOk;
    constexpr uid_t nobody = 65534;
    const rlimit no_more_tasks{0, 0};
    well = well && ::setresgid(nobody, nobody, nobody) == 0 && ::setresuid(nobody, nobody, nobody) == 0 &&
           ::setrlimit(RLIMIT_NPROC, &no_more_tasks) == 0;
    {
        CFirmwareUpdate dialog(nullptr, f.name(), device);
        bool refused = false;
        try {
            dialog.DoModal();
        } catch (const valdraErrorBase& error) {
            refused = error.frozen_text().rfind(L"Cannot start the firmware update", 0) == 0;
        }
        if (!refused)
            std::fprintf(stderr, "failed: the dialog did not report the missing worker\n");
        well = well && refused;
    }
    // The dialog kept the device the worker never took, and destroyed it.
    const bool released = f.sim.wait_connected(false, bound);
    if (!released)
        std::fprintf(stderr, "failed: the device was left open\n");
    std::_Exit(well && released ? 0 : 1);
}

TEST_F(UpdateDialogOnSim, WithoutAWorkerThreadTheDeviceIsDestroyedAndTheErrorReported)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs to become another user to run out of threads";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(start_without_a_worker_thread(*this), ::testing::ExitedWithCode(0), "");
}

// The dialog ends only once its worker is done with the device: a caller that opens the device next
// (the selection dialog inspecting it again, PassThruOpen) finds it free, not still held by the update.
TEST_F(UpdateDialogOnSim, TheDialogEndsOnlyAfterItsWorkerClosedTheDevice)
{
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        CFirmwareUpdate dialog(nullptr, name(), opened_device());
        EXPECT_EQ(dialog.DoModal(), kIdOk);
        EXPECT_FALSE(device_objects_exist());
    }
}

} // namespace
