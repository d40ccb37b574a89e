// PassThruFirmwareUpdate against simulated devices: its passes, the progress reports, a main board that
// will not leave its boot code, and the device object released however the call ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "passthru/protocol/wire_protocol.h"
#include "support/firmware_update_support.h"
#include "api_on_sim.h"

namespace {

using api_test::last_error;
using update_test::ReportLog;

using vz::test::serial_1;
using vz::test::serial_1_product_name;
// The total that every progress report carries when both images are flashed; 91036 of it is the
// firmware image alone, as the failed-update test shows.
constexpr uint32_t both_images = 19332 + 91036;

class FirmwareUpdateExport : public api_test::ApiOnSim {
protected:
    void SetUp() override
    {
        ApiOnSim::SetUp();
        timing().rearrival_ms = 3000;
        // The one simulated device that every test updates and inspects.
        unit = &devices.plug(serial_1);
    }

    // Defaults to the product name of serial_1, with the callback on.
    int32_t update(const char* name = serial_1_product_name, bool with_callback = true)
    {
        // Frames from earlier steps are cleared so requests_of counts only this call's requests.
        unit->device->clear_frames_received();
        // Without the callback the export gets null; reports is the context pointer passed along
        // with it.
        return pass_thru_firmware_update(name, with_callback ? ReportLog::record : nullptr, &reports);
    }
    size_t requests_of(uint16_t command) const
    {
        const auto frames = unit->device->frames_received();
        return std::count_if(frames.begin(), frames.end(),
                             [&](const auto& f) { return device_test::command_of(f) == command; });
    }
    // True once the simulated device sees itself disconnected within the bound, that is, once the
    // library has let it go.
    bool released() const { return unit->device->wait_connected(false, device_test::bound); }
    // The valid, current firmware waiting in the boot code never starts: the jump is answered, not done.
    void jump_does_nothing()
    {
        // The main board sits in its boot code with current images, and every jump request is
        // answered with success while the board stays put.
        update_test::set_main_board(unit->model(), wire::BOARDSTATUS_BOOTLOADER, false);
        unit->script().always(wire::cJumpToFirmware, {.status = wire::eSuccess});
    }

    vz::test::SimDevices::Unit* unit = nullptr;
    ReportLog reports;
};

TEST_F(FirmwareUpdateExport, AnUpToDateDeviceIsLeftAloneWithoutReports)
{
    device_test::LogCapture log;
    EXPECT_EQ(update(), STATUS_NOERROR);
    EXPECT_EQ(last_error(), "No error in PassThruFirmwareUpdate()");
    EXPECT_TRUE(reports.reports.empty());
    // Neither a reflash nor a close request is sent, and the device list is empty again after the
    // call.
    EXPECT_EQ(requests_of(wire::cReflashBoard), 0u);
    EXPECT_EQ(requests_of(wire::cCloseDevice), 0u);
    EXPECT_TRUE(released());
    // The debug log shows the call and its pName argument.
    EXPECT_TRUE(log.contains(" PTFirmwareUpdate(")) << log.text();
    EXPECT_TRUE(log.contains("   pName: Velkordrive QZ7-111111\r\n")) << log.text();
    EXPECT_TRUE(globals().devices.empty());
}

TEST_F(FirmwareUpdateExport, AnOutOfDateDeviceIsUpdatedWithItsProgressReported)
{
    update_test::set_main_board(unit->model(), wire::BOARDSTATUS_FIRMWARE, /*outdated=*/true);
    EXPECT_EQ(update(), STATUS_NOERROR) << last_error();
    const std::vector<std::string> texts = reports.texts();
    ASSERT_FALSE(texts.empty());
    // Progress begins with the bootloader at 0%, passes a reset and ends with the firmware at
    // 100%; the total stays both_images and done never falls.
    EXPECT_EQ(texts.front(), "01:board-1 - Bootloader 0%");
    EXPECT_NE(std::find(texts.begin(), texts.end(), "01:board-1 - Resetting"), texts.end());
    EXPECT_EQ(texts.back(), "01:board-1 - Firmware 100%");
    for (size_t i = 0; i < reports.reports.size(); ++i) {
        EXPECT_EQ(reports.reports[i].total, both_images);
        if (i > 0) {
            EXPECT_GE(reports.reports[i].done, reports.reports[i - 1].done);
        }
    }
    EXPECT_EQ(reports.reports.back().done, both_images);
    const vz::sim::BoardState main = unit->model().board(0);
    // The main board now holds the current bootloader and firmware.
    EXPECT_EQ(main.bootloader_version, vz::sim::current_bootloader_version);
    EXPECT_EQ(main.firmware_crc, vz::sim::current_firmware_crc);
    EXPECT_TRUE(released());
}

TEST_F(FirmwareUpdateExport, WithoutACallbackTheUpdateRunsAndReportsNothing)
{
    update_test::set_main_board(unit->model(), wire::BOARDSTATUS_FIRMWARE, /*outdated=*/true);
    EXPECT_EQ(update(serial_1_product_name, /*with_callback=*/false), STATUS_NOERROR) << last_error();
    EXPECT_TRUE(reports.reports.empty());
    EXPECT_EQ(unit->model().board(0).firmware_crc, vz::sim::current_firmware_crc);
}

TEST_F(FirmwareUpdateExport, ValidFirmwareWaitingInTheBootCodeIsStartedInOnePass)
{
    // Status bootloader with current images: the jump made while opening starts the firmware, so
    // no pass has anything to do.
    update_test::set_main_board(unit->model(), wire::BOARDSTATUS_BOOTLOADER, false);
    EXPECT_EQ(update(), STATUS_NOERROR) << last_error();
    EXPECT_EQ(requests_of(wire::cJumpToFirmware), 1u) << "the inspection started it";
    // A pass that flashes nothing gives no progress report.
    EXPECT_TRUE(reports.reports.empty());
    EXPECT_TRUE(unit->model().board(0).runs_firmware());
}

TEST_F(FirmwareUpdateExport, AMainBoardStillInItsBootCodeAfterTheSecondPassIsAFailure)
{
    jump_does_nothing();
    EXPECT_EQ(update(), ERR_FAILED);
    EXPECT_EQ(last_error(), "Board 01:board-1 still in 2:BOARDSTATUS_BOOTLOADER after the update");
    // The inspection that opens the device tries once, then each of the two passes, never a third.
    EXPECT_EQ(requests_of(wire::cJumpToFirmware), 3u);
    EXPECT_TRUE(released());
}

TEST_F(FirmwareUpdateExport, AnyBoardLeftInItsBootCodeIsAFailure)
{
    // A second board with current images that waits in its boot code: nothing to flash, the main
    // board runs its firmware, yet the device is not updated.
    const uint8_t type = unit->model().board(0).type;
    unit->model().set_board(2, update_test::board(type, wire::BOARDSTATUS_BOOTLOADER));
    EXPECT_EQ(update(), ERR_FAILED);
    EXPECT_EQ(last_error(), "Board 04:board-3 still in 2:BOARDSTATUS_BOOTLOADER after the update");
    EXPECT_TRUE(released());

    // Once it runs its firmware, the same update is a success.
    unit->model().set_board_status(2, wire::BOARDSTATUS_FIRMWARE);
    EXPECT_EQ(update(), STATUS_NOERROR) << last_error();
}

TEST_F(FirmwareUpdateExport, AFailedUpdateStillReportsEverythingItFlashed)
{
    // The first pass writes the invalid firmware; the second finds it valid but cannot start it.
    jump_does_nothing();
    // Invalid firmware makes the first pass flash only the firmware, so done ends at 91036 rather
    // than both_images.
    unit->model().update([](vz::sim::FirmwareState& s) { s.main_board().firmware_valid = false; });
    EXPECT_EQ(update(), ERR_FAILED);
    EXPECT_EQ(last_error(), "Board 01:board-1 still in 2:BOARDSTATUS_BOOTLOADER after the update");
    const std::vector<std::string> texts = reports.texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "01:board-1 - Firmware 0%");
    EXPECT_EQ(texts.back(), "01:board-1 - Firmware 100%");
    EXPECT_EQ(reports.reports.back().done, 91036u);
    EXPECT_EQ(requests_of(wire::cJumpToFirmware), 1u) << "only the second pass finds a firmware to start";
}

TEST_F(FirmwareUpdateExport, ErrorsBeforeAndDuringTheUpdateAreReturnedAndReleaseTheDevice)
{
    // Errors in the name, a null pointer or an unknown device, come back before any report is
    // made.
    EXPECT_EQ(update(nullptr), ERR_NULL_PARAMETER);
    EXPECT_EQ(last_error(), "Parameter pName cannot be NULL");
    EXPECT_EQ(update("Velkordrive QZ7-999999"), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(reports.reports.empty());

    update_test::set_main_board(unit->model(), wire::BOARDSTATUS_FIRMWARE, /*outdated=*/true);
    // Every reflash is refused, so the update fails partway, yet the device is released and the
    // device list emptied.
    unit->script().always(wire::cReflashBoard, {.status = wire::eReflashInvalidState, .text = "Refused"});
    EXPECT_EQ(update(), ERR_FAILED);
    EXPECT_TRUE(released());
    EXPECT_TRUE(globals().devices.empty());
}

} // namespace
