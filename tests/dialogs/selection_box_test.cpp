// The device selection dialog driven as a person would, on the offscreen platform, against simulated
// devices; and PassThruOpen when it falls back to the dialog or updates a device's firmware first.
#include "modal_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "api/api_on_sim.h"
#include "passthru/api/device_naming.h"
#include "passthru/common/device_names.h"
#include "passthru/device/device.h"
#include "passthru/device/selection_box.h"
#include "platform/dialogs/test_driver.h"
#include "platform/window_messages.h"

namespace {

using namespace vz::platform;
using api_test::display_name_of;
using device_test::eventually;
using device_test::narrow;
using device_test::wide;
using vz::test::HeldDevice;
using vz::test::ModalRun;

// Simulated serials. serial_1 is listed ahead of serial_2 whatever order they are plugged in, as
// PickAReadyDevice shows by plugging serial_2 first.
constexpr const char* serial_1 = "QZ7SIM0001111111";
constexpr const char* serial_2 = "QZ7SIM0002222222";

// A board list item is the board's slot number counted from 1, a colon and its type's display
// name. A device with only a main board in slot 1, of type 1, shows just this item.
const std::wstring main_board_item = std::wstring(L"1:") + board_type_display_name(1);

class DialogsOnSim : public api_test::ApiOnSim {
protected:
    void SetUp() override
    {
        ApiOnSim::SetUp();
        // Set after the base SetUp so that this value replaces the base fixture's timing instead
        // of being overwritten by it.
        timing().rearrival_ms = 3000;
    }

    // The entry set the dialogs fill. Tests compare box.chosen_entry with its entries by address,
    // so the chosen entry is one of the objects held here.
    cDeviceEntrySet set;
};

class SelectionBox : public DialogsOnSim {
protected:
    // These helpers read the dialog's controls through the driver, so each check sees what a
    // person would see at that moment.
    std::vector<std::wstring> device_items() { return driver.list_texts(IDC_SELECT_DEVICE_LIST); }
    std::wstring status() { return driver.text(IDC_SELECT_STATUS_TEXT); }
    bool can_update() { return driver.enabled(IDC_SELECT_UPDATE_FIRMWARE); }
    bool can_ok() { return driver.enabled(kIdOk); }

    // Passed to each ModalRun together with the box. The helpers above read through it.
    DialogDriver driver;
};

TEST_F(SelectionBox, NoDeviceConnected)
{
    // With nothing plugged the list stays empty and OK stays disabled, so the OK click below
    // leaves the dialog open; only Cancel ends it, and no entry is chosen.
    CSelectionBox box(nullptr, set);
    ModalRun run(box, &driver);
    ASSERT_TRUE(driver.wait_shown());
    EXPECT_EQ(driver.caption(), L"Select a Device 1.2.10.0");
    EXPECT_TRUE(device_items().empty());
    EXPECT_EQ(status(), L"Please connect a Velkordrive to your computer");
    EXPECT_FALSE(can_ok());
    EXPECT_FALSE(can_update());
    EXPECT_FALSE(driver.visible(IDC_SELECT_PROGRESS));
    EXPECT_FALSE(driver.visible(IDC_SELECT_PROGRESS_LABEL));
    driver.click(kIdOk);
    EXPECT_FALSE(driver.closed());
    driver.click(kIdCancel);
    EXPECT_EQ(run.result(), kIdCancel);
    EXPECT_EQ(box.chosen_entry, nullptr);
}

TEST_F(SelectionBox, PickAReadyDevice)
{
    // Plugged in reverse order so the list check below proves sorting rather than arrival order.
    // devices[0] is serial_2 and devices[1] is serial_1.
    devices.plug(serial_2);
    devices.plug(serial_1);
    CSelectionBox box(nullptr, set);
    ModalRun run(box, &driver);
    ASSERT_TRUE(driver.wait_shown());
    EXPECT_EQ(device_items(),
              (std::vector<std::wstring>{wide(display_name_of(serial_1)), wide(display_name_of(serial_2))}));
    EXPECT_EQ(status(), L"Select a Velkordrive then click OK");
    EXPECT_TRUE(driver.list_texts(IDC_SELECT_BOARD_LIST).empty());

    // Item 1 is serial_2, which is devices[0]. Selecting it opens that device to inspect it.
    driver.select_item(IDC_SELECT_DEVICE_LIST, 1);
    EXPECT_EQ(status(), L"This Velkordrive is ready and can be selected.\n");
    EXPECT_TRUE(can_ok());
    EXPECT_FALSE(can_update());
    EXPECT_EQ(driver.list_texts(IDC_SELECT_BOARD_LIST), std::vector<std::wstring>{main_board_item});
    // The inspected device stays open while it is selected.
    EXPECT_TRUE(devices[0].device->connected());
    EXPECT_TRUE(devices[1].device->wait_connected(false, device_test::bound));

    // Clearing the selection with -1 resets the status text and OK, empties the board list and
    // closes the device the earlier selection opened.
    driver.select_item(IDC_SELECT_DEVICE_LIST, -1);
    EXPECT_EQ(status(), L"Select a Velkordrive then click OK");
    EXPECT_FALSE(can_ok());
    EXPECT_TRUE(driver.list_texts(IDC_SELECT_BOARD_LIST).empty());
    EXPECT_TRUE(devices[0].device->wait_connected(false, device_test::bound));

    // Item 0 is serial_1, that is devices[1]. OK ends the dialog with its entry, which is the very
    // object stored in the set under its name.
    driver.select_item(IDC_SELECT_DEVICE_LIST, 0);
    driver.click(kIdOk);
    EXPECT_EQ(run.result(), kIdOk);
    ASSERT_NE(box.chosen_entry, nullptr);
    EXPECT_EQ(narrow(box.chosen_entry->serial), serial_1);
    EXPECT_EQ(&set.at(box.chosen_entry->name), box.chosen_entry);
    // Handed back closed: the caller opens it again.
    EXPECT_TRUE(devices[1].device->wait_connected(false, device_test::bound));
}

TEST_F(SelectionBox, BoardTextsAndOkInspectingAgain)
{
    // A second board is copied from the main board into slot index 2, given type 5 and made
    // outdated. The device then needs an update, and the board list has a gap at slot index 1.
    devices.plug(serial_1).model().update([](vz::sim::FirmwareState& s) {
        s.boards[2] = s.main_board();
        s.boards[2].type = 5;
        vz::sim::make_outdated(s.boards[2]);
    });
    CSelectionBox box(nullptr, set);
    ModalRun run(box, &driver);
    ASSERT_TRUE(driver.wait_shown());
    driver.select_item(IDC_SELECT_DEVICE_LIST, 0);
    EXPECT_EQ(status(), L"This Velkordrive needs a firmware update before it can be selected.\n");
    // Slot index 2 shows as "3:", so the label is the slot number, not the position in the list.
    EXPECT_EQ(driver.list_texts(IDC_SELECT_BOARD_LIST),
              (std::vector<std::wstring>{main_board_item, std::wstring(L"3:") + board_type_display_name(5)}));
    // Written to an absolute path under the working directory so the image can be looked at after
    // the run; the test only requires the save to succeed.
    EXPECT_TRUE(driver.save_screenshot(std::filesystem::absolute("selection_box_boards.png").string()));

    driver.select_item(IDC_SELECT_BOARD_LIST, 0);
    // Each board text gives the bootloader (B) and firmware (F) version and checksum. An outdated
    // board adds the wanted values in parentheses, as board 3 shows below.
    EXPECT_EQ(driver.text(IDC_SELECT_BOARD_TEXT), std::wstring(L"Board 1: ") + board_type_display_name(1) +
                                                      L"\n   B:1.2.0.0 / 1b2c3d4e\n   F:1.2.10.0 / 7e4a91c3");
    // Touching a board closes the device the selection opened.
    EXPECT_TRUE(devices[0].device->wait_connected(false, device_test::bound));
    driver.select_item(IDC_SELECT_BOARD_LIST, 1);
    EXPECT_EQ(driver.text(IDC_SELECT_BOARD_TEXT),
              std::wstring(L"Board 3: ") + board_type_display_name(5) +
                  L"\n   B:1.1.6.0 / 2e61b0f4 (want: 1.2.0.0 / 1b2c3d4e)\n   F:1.2.8.0 / 5d0c22a7 (want: 1.2.10.0 / 7e4a91c3)");
    // With no board selected the text box is emptied.
    driver.select_item(IDC_SELECT_BOARD_LIST, -1);
    EXPECT_EQ(driver.text(IDC_SELECT_BOARD_TEXT), L"");
    driver.click(kIdCancel);
    EXPECT_EQ(run.result(), kIdCancel);
}

TEST_F(SelectionBox, OkAfterTouchingABoardInspectsAgainBeforeItDecides)
{
    auto& unit = devices.plug(serial_1);
    CSelectionBox box(nullptr, set);
    ModalRun run(box, &driver);
    ASSERT_TRUE(driver.wait_shown());
    driver.select_item(IDC_SELECT_DEVICE_LIST, 0);
    ASSERT_TRUE(can_ok());
    driver.select_item(IDC_SELECT_BOARD_LIST, 0);
    // The device is now closed, so the OK below has to open and inspect it again.
    ASSERT_TRUE(unit.device->wait_connected(false, device_test::bound));
    // Meanwhile the vehicle cable was pulled: OK finds out and the dialog stays.
    unit.device->clear_frames_received();
    unit.model().set_vehicle_voltage(0);
    driver.click(kIdOk);
    EXPECT_FALSE(driver.closed());
    EXPECT_GT(unit.device->frame_count(), 0u);
    // chosen_entry stays set while the dialog is open and carries the latest inspection's result,
    // here no vehicle power.
    EXPECT_EQ(box.chosen_entry->no_vehicle_power, 1);
    driver.click(kIdCancel);
    EXPECT_EQ(run.result(), kIdCancel);
}

TEST_F(SelectionBox, DevicesInUseCannotBeSelected)
{
    auto& unit = devices.plug(serial_1);
    // The device is held for as long as this object lives, so the dialog finds it taken by another
    // program.
    HeldDevice other_program(unit.path());
    CSelectionBox box(nullptr, set);
    ModalRun run(box, &driver);
    ASSERT_TRUE(driver.wait_shown());
    EXPECT_EQ(device_items(), std::vector<std::wstring>{wide(display_name_of(serial_1) + " (in use)")});
    EXPECT_EQ(status(), L"All Velkordrives are in use by some other application");
    driver.select_item(IDC_SELECT_DEVICE_LIST, 0);
    EXPECT_EQ(status(), L"This Velkordrive is in use by another application so it cannot be selected.\n");
    EXPECT_FALSE(can_ok());
    EXPECT_FALSE(can_update());
    EXPECT_TRUE(driver.list_texts(IDC_SELECT_BOARD_LIST).empty());
    // No frames means an in-use device is never inspected. Its entry is marked both unpowered and
    // needing an update, so neither OK nor Update Firmware is enabled.
    EXPECT_EQ(unit.device->frame_count(), 0u);
    EXPECT_EQ(box.chosen_entry->no_vehicle_power, 1);
    EXPECT_EQ(box.chosen_entry->needs_update, 1);
    // A double click on an item that cannot be chosen leaves the dialog open.
    driver.double_click_item(IDC_SELECT_DEVICE_LIST, 0);
    EXPECT_FALSE(driver.closed());
    driver.click(kIdCancel);
    EXPECT_EQ(run.result(), kIdCancel);
}

TEST_F(SelectionBox, DeviceWithoutVehiclePowerKeepsTheDialogOpen)
{
    // The zero vehicle voltage is found by the inspection at selection. It disables both buttons,
    // and a double click then does not close the dialog.
    devices.plug(serial_1).model().set_vehicle_voltage(0);
    CSelectionBox box(nullptr, set);
    ModalRun run(box, &driver);
    ASSERT_TRUE(driver.wait_shown());
    driver.select_item(IDC_SELECT_DEVICE_LIST, 0);
    EXPECT_EQ(status(), L"This Velkordrive needs to be connected to vehicle power before it can be selected.\n");
    EXPECT_FALSE(can_ok());
    EXPECT_FALSE(can_update());
    driver.double_click_item(IDC_SELECT_DEVICE_LIST, 0);
    EXPECT_FALSE(driver.closed());
    driver.click(kIdCancel);
    EXPECT_EQ(run.result(), kIdCancel);
}

TEST_F(SelectionBox, OutOfDateDeviceIsUpdatedByADoubleClickAndThenReady)
{
    auto& unit = devices.plug(serial_1);
    unit.model().update([](vz::sim::FirmwareState& s) { vz::sim::make_outdated(s.main_board()); });
    CSelectionBox box(nullptr, set);
    ModalRun run(box, &driver);
    ASSERT_TRUE(driver.wait_shown());
    driver.select_item(IDC_SELECT_DEVICE_LIST, 0);
    // An outdated device enables Update Firmware and disables OK, so the OK click below is
    // ignored.
    EXPECT_TRUE(can_update());
    EXPECT_FALSE(can_ok());
    driver.click(kIdOk);
    EXPECT_FALSE(driver.closed());
    // Update Firmware acts on the selected device: it goes with the selection, once the dialog has
    // closed the device it inspected.
    driver.select_item(IDC_SELECT_DEVICE_LIST, -1);
    // Polled with eventually instead of checked once, so the test does not depend on when the
    // dialog updates the button after the selection is cleared.
    EXPECT_TRUE(eventually([&] { return !can_update(); }));
    EXPECT_FALSE(can_ok());

    // Created before the double click so a driver is ready for the update dialog that the double
    // click opens.
    DialogDriver update;
    // A double click on an outdated item starts the update. The update dialog closes by itself
    // when done and is given up to 10 seconds.
    driver.double_click_item(IDC_SELECT_DEVICE_LIST, 0);
    ASSERT_TRUE(update.wait_shown());
    EXPECT_EQ(update.caption(), L"Updating Firmware");
    ASSERT_TRUE(update.wait_closed(std::chrono::seconds(10)));
    // Board 0 now carries the current firmware checksum and the current bootloader version.
    EXPECT_EQ(unit.model().board(0).firmware_crc, vz::sim::current_firmware_crc);
    EXPECT_EQ(unit.model().board(0).bootloader_version, vz::sim::current_bootloader_version);

    // The list is made anew; the device is now ready.
    EXPECT_EQ(device_items(), std::vector<std::wstring>{wide(display_name_of(serial_1))});
    // The rebuilt list has no selection, so the device must be selected, and inspected anew,
    // before OK is enabled.
    EXPECT_TRUE(driver.selected_items(IDC_SELECT_DEVICE_LIST).empty());
    driver.select_item(IDC_SELECT_DEVICE_LIST, 0);
    EXPECT_TRUE(can_ok());
    driver.click(kIdOk);
    EXPECT_EQ(run.result(), kIdOk);
}

TEST_F(SelectionBox, UpdateFirmwareButton)
{
    auto& unit = devices.plug(serial_1);
    // Only the firmware checksum is outdated here, which is enough to enable Update Firmware.
    unit.model().update([](vz::sim::FirmwareState& s) { s.main_board().firmware_crc = vz::sim::outdated_firmware_crc; });
    CSelectionBox box(nullptr, set);
    ModalRun run(box, &driver);
    ASSERT_TRUE(driver.wait_shown());
    // Clicked while the button is still disabled, before any selection, so it must do nothing.
    driver.click(IDC_SELECT_UPDATE_FIRMWARE); // disabled: nothing
    driver.select_item(IDC_SELECT_DEVICE_LIST, 0);
    DialogDriver update;
    driver.click(IDC_SELECT_UPDATE_FIRMWARE);
    ASSERT_TRUE(update.wait_shown());
    ASSERT_TRUE(update.wait_closed(std::chrono::seconds(10)));
    EXPECT_EQ(unit.model().board(0).firmware_crc, vz::sim::current_firmware_crc);
    EXPECT_FALSE(can_update());
    // After the update the selection is gone: no entry is chosen and the button is disabled again.
    EXPECT_EQ(box.chosen_entry, nullptr);
    // Devices are followed again after the update.
    devices.plug(serial_2);
    EXPECT_TRUE(eventually([&] { return device_items().size() == 2; }));
    driver.click(kIdCancel);
    EXPECT_EQ(run.result(), kIdCancel);
}

TEST_F(SelectionBox, ArrivalsAndRemovalsWhileOpen)
{
    auto& first = devices.plug(serial_1);
    CSelectionBox box(nullptr, set);
    ModalRun run(box, &driver);
    ASSERT_TRUE(driver.wait_shown());
    driver.select_item(IDC_SELECT_DEVICE_LIST, 0);
    ASSERT_TRUE(can_ok());

    // An arrival of a device already listed adds nothing; a new one is inserted in order and closes
    // the device that the selection opened.
    Message again;
    again.id = kMessageDeviceChange;
    again.wparam = kDeviceArrival;
    again.device_path = first.path();
    ASSERT_TRUE(post_message(box.handle(), std::move(again)));
    // This serial sorts before serial_1, so it lands at index 0.
    devices.plug("QZ7SIM0000000000");
    ASSERT_TRUE(eventually([&] { return device_items().size() == 2; }));
    EXPECT_EQ(device_items(), (std::vector<std::wstring>{wide(display_name_of("QZ7SIM0000000000")),
                                                         wide(display_name_of(serial_1))}));
    EXPECT_TRUE(first.device->wait_connected(false, device_test::bound));
    EXPECT_EQ(set.size(), 2u);

    // The selected device leaves: nothing of it stays on show.
    driver.select_item(IDC_SELECT_DEVICE_LIST, 1);
    driver.select_item(IDC_SELECT_BOARD_LIST, 0);
    driver.select_item(IDC_SELECT_DEVICE_LIST, 1);
    ASSERT_TRUE(can_ok());
    ASSERT_FALSE(driver.list_texts(IDC_SELECT_BOARD_LIST).empty());
    // Besides the cleared controls, the entry leaves the set and chosen_entry becomes null, so the
    // later OK click does nothing.
    first.device->unplug();
    ASSERT_TRUE(eventually([&] { return device_items().size() == 1; }));
    EXPECT_EQ(device_items(), std::vector<std::wstring>{wide(display_name_of("QZ7SIM0000000000"))});
    EXPECT_TRUE(driver.list_texts(IDC_SELECT_BOARD_LIST).empty());
    EXPECT_EQ(driver.text(IDC_SELECT_BOARD_TEXT), L"");
    EXPECT_EQ(status(), L"Select a Velkordrive then click OK");
    EXPECT_FALSE(can_ok());
    EXPECT_FALSE(can_update());
    EXPECT_EQ(box.chosen_entry, nullptr);
    EXPECT_EQ(set.size(), 1u);
    driver.click(kIdOk);
    EXPECT_FALSE(driver.closed());

    driver.click(kIdCancel);
    EXPECT_EQ(run.result(), kIdCancel);
}

TEST_F(SelectionBox, RefreshListsTheDevicesAsTheyAreNow)
{
    auto& unit = devices.plug(serial_1);
    CSelectionBox box(nullptr, set);
    ModalRun run(box, &driver);
    ASSERT_TRUE(driver.wait_shown());
    driver.select_item(IDC_SELECT_DEVICE_LIST, 0);
    ASSERT_TRUE(can_ok());
    // Refresh clears the selection, which disables OK, and closes the device that the selection
    // had opened.
    driver.click(IDC_SELECT_REFRESH);
    EXPECT_FALSE(can_ok());
    EXPECT_TRUE(unit.device->wait_connected(false, device_test::bound));
    {
        // Scoped so the hold ends before Cancel. A Refresh while it lasts relists the device as in
        // use.
        HeldDevice other_program(unit.path());
        driver.click(IDC_SELECT_REFRESH);
        EXPECT_EQ(device_items(), std::vector<std::wstring>{wide(display_name_of(serial_1) + " (in use)")});
        EXPECT_EQ(status(), L"All Velkordrives are in use by some other application");
    }
    driver.click(kIdCancel);
    EXPECT_EQ(run.result(), kIdCancel);
}

TEST_F(SelectionBox, InspectionErrorsRebuildTheListOrEndWithoutAChoice)
{
    // A 200 ms transaction time keeps the two silent replies below from holding the test up.
    timing().transaction_ms = 200;
    auto& unit = devices.plug(serial_1);
    CSelectionBox box(nullptr, set);
    ModalRun run(box, &driver);
    ASSERT_TRUE(driver.wait_shown());

    // An error of the inspection at the selection: the list is rebuilt, nothing selected.
    unit.script().next(wire::cGetBoardInfo, {.silent = true});
    driver.select_item(IDC_SELECT_DEVICE_LIST, 0);
    EXPECT_EQ(device_items().size(), 1u);
    EXPECT_TRUE(driver.selected_items(IDC_SELECT_DEVICE_LIST).empty());
    EXPECT_FALSE(can_ok());
    EXPECT_EQ(status(), L"Select a Velkordrive then click OK");

    // An error of the inspection that OK makes: the dialog ends with no choice.
    driver.select_item(IDC_SELECT_DEVICE_LIST, 0);
    ASSERT_TRUE(can_ok());
    // Touching a board closes the device, so OK must inspect it again. The silent reply is set
    // only after this, so it hits OK's inspection and not the selection's.
    driver.select_item(IDC_SELECT_BOARD_LIST, 0);
    EXPECT_TRUE(unit.device->wait_connected(false, device_test::bound));
    unit.script().next(wire::cGetBoardInfo, {.silent = true});
    driver.click(kIdOk);
    EXPECT_EQ(run.result(), kIdCancel);
    EXPECT_EQ(box.chosen_entry, nullptr);
    // The device is left closed after the failed inspection at OK.
    EXPECT_TRUE(unit.device->wait_connected(false, device_test::bound));
}

TEST_F(DialogsOnSim, RunSelectionBoxGivesTheEntryOnlyAfterOk)
{
    devices.plug(serial_1);
    // Each case ends the dialog a different way; only OK should hand back an entry.
    struct Case {
        const char* what;
        std::function<void(DialogDriver&)> act;
        bool chosen;
    };
    const Case cases[] = {
        {"OK", [](DialogDriver& d) { d.click(kIdOk); }, true},
        {"Cancel", [](DialogDriver& d) { d.click(kIdCancel); }, false},
        {"the close box", [](DialogDriver& d) { d.click_close_box(); }, false},
        {"ended otherwise", [](DialogDriver& d) { d.end_dialog(kNotShown); }, false},
    };
    // Each round runs a fresh dialog with a fresh driver, and checks that the device is closed
    // afterwards however the dialog ended.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DialogDriver person;
        // run_selection_box blocks until its modal dialog ends, so it runs on another thread while
        // this one plays the person.
        auto result = std::async(std::launch::async, [&] { return run_selection_box(set); });
        ASSERT_TRUE(person.wait_shown());
        person.select_item(IDC_SELECT_DEVICE_LIST, 0);
        ASSERT_TRUE(person.enabled(kIdOk));
        c.act(person);
        // get() waits for that thread, so the dialog has ended before the result is checked.
        cDeviceEntry* chosen = result.get();
        EXPECT_EQ(chosen != nullptr, c.chosen);
        if (chosen != nullptr) {
            EXPECT_EQ(narrow(chosen->serial), serial_1);
        }
        EXPECT_TRUE(devices[0].device->wait_connected(false, device_test::bound));
    }
}

TEST_F(DialogsOnSim, RunSelectionBoxWithNobodyToAskGivesNothing)
{
    devices.plug(serial_1);
    // No DialogDriver exists here, and the call returns no entry. The set still holds the entry of
    // the plugged device.
    EXPECT_EQ(run_selection_box(set), nullptr);
    EXPECT_EQ(set.size(), 1u);
}

// PassThruOpen with dialogs allowed, and its firmware-update detour.
class OpenWithDialogs : public DialogsOnSim {
protected:
    void SetUp() override
    {
        DialogsOnSim::SetUp();
        // Dialogs are allowed by setting DialogInhibit to 0 in the user values; later tests
        // replace this string.
        user_values("\"DialogInhibit\"=dword:00000000\r\n");
    }

    // PassThruOpen may show a modal dialog, so it runs on its own thread. The future gives back
    // the status code and the device id.
    std::future<std::pair<int32_t, uint32_t>> open_async(const char* pname)
    {
        return std::async(std::launch::async, [pname] {
            uint32_t id = 0;
            // const_cast is needed because the call takes a non-const char*.
            const int32_t code = pass_thru_open(const_cast<char*>(pname), &id);
            return std::make_pair(code, id);
        });
    }
};

TEST_F(OpenWithDialogs, TheUsersChoiceAmongSeveralIsOpened)
{
    devices.plug(serial_1);
    devices.plug(serial_2);
    device_test::LogCapture log;
    DialogDriver driver;
    auto opening = open_async(nullptr);
    ASSERT_TRUE(driver.wait_shown());
    // Item 1 is serial_2, which was plugged second, so devices[1] is opened and devices[0] is left
    // closed.
    driver.select_item(IDC_SELECT_DEVICE_LIST, 1);
    driver.click(kIdOk);
    const auto [code, id] = opening.get();
    ASSERT_EQ(code, STATUS_NOERROR) << narrow(globals().last_error);
    EXPECT_TRUE(devices[1].model().device_open());
    EXPECT_TRUE(devices[0].device->wait_connected(false, device_test::bound));
    // The log gives the device count and the need for the dialog, then the chosen device's name
    // followed by a line starting with USB\.
    EXPECT_TRUE(log.contains("   2 connected. Selection box required.\r\n")) << log.text();
    EXPECT_TRUE(log.contains("   User chose: " + display_name_of(serial_2) + "\r\n     USB\\")) << log.text();
    // Closed again through the returned id, which must succeed.
    EXPECT_EQ(pass_thru_close(id), STATUS_NOERROR);
}

TEST_F(OpenWithDialogs, NoChoiceIsRefused)
{
    auto& held = devices.plug(serial_1);
    devices.plug(serial_2);
    struct Case {
        const char* what;
        const char* pname;
        bool hold;
        bool driven;
        int32_t code;
        const char* text;
    };
    // Each case says whether a device is held and whether a driver answers, and gives the code and
    // last-error text expected.
    const Case cases[] = {
        {"cancelled", nullptr, false, true, ERR_DEVICE_NOT_CONNECTED,
         "User exited selection dialog without picking a PassThruDevice"},
        {"nobody there to choose", nullptr, false, false, ERR_DEVICE_NOT_CONNECTED,
         "User exited selection dialog without picking a PassThruDevice"},
        {"the named device is in use", "111111", true, true, ERR_DEVICE_IN_USE,
         "Device is valid but in-use. Close the other software."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both pointers go out of scope at the end of each round, releasing the hold and the
        // driver before the next case.
        std::unique_ptr<HeldDevice> other_program;
        if (c.hold)
            other_program = std::make_unique<HeldDevice>(held.path());
        std::unique_ptr<DialogDriver> person;
        if (c.driven)
            person = std::make_unique<DialogDriver>();
        // Without a driver nobody answers the dialog, and the call fails with the same code and
        // text as a cancel.
        auto opening = open_async(c.pname);
        if (person) {
            ASSERT_TRUE(person->wait_shown());
            person->click(kIdCancel);
        }
        // Every refusal leaves no device open in the library's globals.
        EXPECT_EQ(opening.get().first, c.code);
        EXPECT_EQ(narrow(globals().last_error), c.text);
        EXPECT_TRUE(globals().devices.empty());
    }
}

TEST_F(OpenWithDialogs, OutOfDateDeviceIsUpdatedFirstEvenWithDialogsInhibited)
{
    // Overrides the fixture's value so dialogs are inhibited; the update dialog still shows.
    user_values("\"DialogInhibit\"=dword:00000001\r\n");
    auto& unit = devices.plug(serial_1);
    unit.model().update([](vz::sim::FirmwareState& s) { vz::sim::make_outdated(s.main_board()); });
    device_test::LogCapture log;
    DialogDriver driver;
    auto opening = open_async(nullptr);
    ASSERT_TRUE(driver.wait_shown());
    EXPECT_EQ(driver.caption(), L"Updating Firmware");
    // get() returns only after the update and the open have finished; the device is then open with
    // current firmware.
    const auto [code, id] = opening.get();
    ASSERT_EQ(code, STATUS_NOERROR) << narrow(globals().last_error) << log.text();
    EXPECT_EQ(unit.model().board(0).firmware_crc, vz::sim::current_firmware_crc);
    EXPECT_TRUE(unit.model().device_open());
    EXPECT_TRUE(log.contains("   Attempting automatic firmware update\r\n")) << log.text();
    EXPECT_EQ(pass_thru_close(id), STATUS_NOERROR);
}

TEST_F(OpenWithDialogs, UpdateThatDoesNotTakeIsRefusedWithoutDialogs)
{
    // No user values at all, and this test creates no DialogDriver.
    user_values("");
    auto& unit = devices.plug(serial_1);
    unit.model().update([](vz::sim::FirmwareState& s) { s.main_board().firmware_crc = vz::sim::outdated_firmware_crc; });
    // Every reflash is refused with status 9, so the update never takes.
    unit.script().always(wire::cReflashBoard, {.status = 9, .text = "refused"});
    auto opening = open_async(nullptr);
    const auto [code, id] = opening.get();
    EXPECT_EQ(code, ERR_DEVICE_NOT_CONNECTED);
    // The open fails as not connected, names the device in the error text and leaves nothing open.
    EXPECT_EQ(narrow(globals().last_error),
              "'" + display_name_of(serial_1) + "' is valid but needs a firmware update. Run Dialtuner.");
    EXPECT_TRUE(globals().devices.empty());
    EXPECT_TRUE(unit.device->wait_connected(false, device_test::bound));
}

} // namespace
