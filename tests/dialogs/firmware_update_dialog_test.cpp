// The library's progress dialog "Updating Firmware" on the offscreen platform, running whole updates
// of the simulated device on its worker thread.
#include "modal_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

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

namespace {

using namespace vz::platform;
using namespace update_test;
using device_test::bound;
using device_test::wide;

class UpdateDialogOnSim : public ::testing::Test {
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

} // namespace
