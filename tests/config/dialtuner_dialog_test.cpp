// The main dialog of the configuration program driven as a person would, offscreen, binding the built
// interface library against simulated devices: the list, the details, an update with progress of an
// out-of-date device, the default device and the options in the user hive; the inert dialog without a
// library, and the "Error!" box of one that cannot be loaded.
#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "dialtuner_support.h"
#include "support/bitmap_search.h"
#include "sim/firmware_reflash.h"
#include "support/built_files.h"
#include "support/sim_devices.h"
#include "support/velksim_process.h"

namespace {

using namespace vz::platform;
using dialtuner_test::eventually;
using dialtuner_test::ProcessEnded;
using dialtuner_test::screenshot_path;
using dialtuner_test::wide;

constexpr const char* serial_1 = "QZ7SIM0001111111";
constexpr const char* serial_2 = "QZ7SIM0002222222";

std::wstring address_of(const std::string& serial)
{
    return L"USB\\VID_1A2B&PID_0C07\\" + wide(serial);
}

std::wstring details_of(const std::string& serial, const std::string& firmware, const std::string& boot_code)
{
    const std::string digits = serial.substr(9, 6);
    return wide("Serial Number: #" + digits + "\nBattery Voltage: 12.600 V\n\nInstalled modules:\n\n"
                "1:Velkordrive QZ7 (#" + digits + " rev " + serial.substr(15) + ")\n   F: " + firmware +
                " / B: " + boot_code + "\n");
}

class DialtunerOnSim : public dialtuner_test::DialtunerTest {
protected:
    void SetUp() override
    {
        DialtunerTest::SetUp();
        devices = std::make_unique<vz::test::SimDevices>(env->device_dir());
    }
    void TearDown() override
    {
        DialtunerTest::TearDown();
        devices.reset();
    }

    std::unique_ptr<vz::test::SimDevices> devices;
};

TEST_F(DialtunerOnSim, ListsTheDevicesAndShowsTheDetailsOfTheOneSelected)
{
    devices->plug(serial_2);
    devices->plug(serial_1);
    install(vz::built::library);
    open_dialog();
    EXPECT_EQ(driver->caption(), L"Device Configuration 1.2.10.0");
    EXPECT_EQ(driver->list_texts(IDC_DEVICE_LIST),
              (std::vector<std::wstring>{L"Velkordrive QZ7 #111111", L"Velkordrive QZ7 #222222"}));
    EXPECT_FALSE(driver->enabled(IDC_MAKE_DEFAULT));
    EXPECT_FALSE(driver->enabled(IDC_REFLASH));
    EXPECT_FALSE(driver->visible(IDC_UPDATE_PROGRESS));
    // Each device shows the device icon at the list's size, pixel for pixel as drawn.
    const std::string listed = screenshot_path("dialtuner_list");
    EXPECT_TRUE(driver->save_screenshot(listed));
    const vz::test::BitmapInFile icon =
        vz::test::find_bitmap_in_file(listed, vz::test::qt_icon_bitmap("harddrive", 128));
    ASSERT_FALSE(icon.screenshot.isEmpty());
    EXPECT_TRUE(icon.top_left);

    driver->select_item(IDC_DEVICE_LIST, 1);
    EXPECT_EQ(driver->text(IDC_DETAILS), details_of(serial_2, "1.2.10.0", "1.2.0.0"));
    EXPECT_TRUE(driver->enabled(IDC_MAKE_DEFAULT));
    EXPECT_TRUE(driver->enabled(IDC_REFLASH));
    EXPECT_TRUE(driver->save_screenshot(screenshot_path("dialtuner_main")));

    // A refresh forgets the selection.
    driver->click(IDC_REFRESH);
    EXPECT_TRUE(driver->selected_items(IDC_DEVICE_LIST).empty());
    EXPECT_FALSE(driver->enabled(IDC_MAKE_DEFAULT));
    EXPECT_FALSE(driver->enabled(IDC_REFLASH));
    EXPECT_EQ(driver->text(IDC_DETAILS), L"");

    // A device plugged in while the dialog is open is listed.
    devices->plug("QZ7SIM0003333333");
    EXPECT_TRUE(eventually([&] { return driver->list_texts(IDC_DEVICE_LIST).size() == 3; }));
    EXPECT_EQ(close_dialog(), kIdOk);
}

// Make Default and Reflash act on the selected device: a change of the device list, which the dialog
// learns of by itself and which forgets the selection, takes them away.
TEST_F(DialtunerOnSim, TheSelectedDevicesButtonsGoWithItsSelection)
{
    devices->plug(serial_1);
    devices->plug(serial_2);
    install(vz::built::library);
    open_dialog();
    struct Case {
        const char* what;
        std::function<void()> lose_selection;
        size_t listed_after;
    };
    const Case cases[] = {
        {"another device plugged in", [&] { devices->plug("QZ7SIM0003333333"); }, 3},
        // The list is sorted by name: the first item is the first device plugged.
        {"the selected device unplugged", [&] { (*devices)[0].device->unplug(); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A change of the case before may still reach the dialog once more and forget the selection.
        ASSERT_TRUE(eventually([&] {
            driver->select_item(IDC_DEVICE_LIST, 0);
            return driver->enabled(IDC_MAKE_DEFAULT) && driver->enabled(IDC_REFLASH);
        }));
        c.lose_selection();
        EXPECT_TRUE(eventually([&] { return driver->list_texts(IDC_DEVICE_LIST).size() == c.listed_after; }));
        EXPECT_TRUE(eventually([&] { return !driver->enabled(IDC_MAKE_DEFAULT) && !driver->enabled(IDC_REFLASH); }));
        EXPECT_TRUE(driver->selected_items(IDC_DEVICE_LIST).empty());
        EXPECT_EQ(driver->text(IDC_DETAILS), L"");
    }
    EXPECT_EQ(close_dialog(), kIdOk);
}

TEST_F(DialtunerOnSim, UpdatesAnOutOfDateDeviceWithItsProgressShown)
{
    vz::test::SimDevices::Unit& unit = devices->plug(serial_1);
    unit.model().update([](vz::sim::FirmwareState& s) { vz::sim::make_outdated(s.main_board()); });
    install(vz::built::library);
    open_dialog();
    driver->select_item(IDC_DEVICE_LIST, 0);
    EXPECT_EQ(driver->text(IDC_DETAILS), details_of(serial_1, "1.2.8.0", "1.1.6.0"));

    driver->click(IDC_REFLASH);
    int highest = 0;
    bool saved = false;
    EXPECT_TRUE(eventually([&] {
        const int position = driver->progress(IDC_UPDATE_PROGRESS);
        if (position > 0 && position < 100 && !saved)
            saved = driver->save_screenshot(screenshot_path("dialtuner_update_progress"));
        highest = std::max(highest, position);
        return driver->enabled(kIdOk);
    }, std::chrono::seconds(30)));
    EXPECT_GT(highest, 0);
    EXPECT_FALSE(driver->visible(IDC_UPDATE_PROGRESS));
    EXPECT_FALSE(driver->visible(IDC_UPDATE_STATUS));
    EXPECT_TRUE(driver->text(IDC_UPDATE_STATUS).starts_with(L"01:board-1 - ")) << driver->text(IDC_UPDATE_STATUS);

    // The device went and came back during the update, so the list is read again, perhaps once more
    // for an arrival that this process sees only after the update: select until the details stay.
    EXPECT_TRUE(eventually([&] {
        driver->select_item(IDC_DEVICE_LIST, 0);
        return driver->text(IDC_DETAILS) == details_of(serial_1, "1.2.10.0", "1.2.0.0");
    })) << dialtuner_test::narrow(driver->text(IDC_DETAILS));
    EXPECT_EQ(close_dialog(), kIdOk);
}

TEST_F(DialtunerOnSim, TheDefaultDeviceAndTheOptionsAreWrittenToTheUserHive)
{
    devices->plug(serial_1);
    install(vz::built::library);
    open_dialog();
    EXPECT_FALSE(driver->checked(IDC_ENABLE_DEBUG_LOG));
    EXPECT_FALSE(driver->checked(IDC_ENABLE_DIALOG_BOX));
    EXPECT_FALSE(driver->checked(IDC_ALWAYS_USE));
    EXPECT_FALSE(driver->enabled(IDC_DEFAULT_ADDRESS));

    driver->click(IDC_ENABLE_DEBUG_LOG);
    EXPECT_EQ(user_number(debug_enable_value), 1u);
    driver->click(IDC_ENABLE_DIALOG_BOX);
    EXPECT_EQ(user_number(dialog_inhibit_value), 0u);
    driver->click(IDC_ENABLE_DIALOG_BOX);
    EXPECT_EQ(user_number(dialog_inhibit_value), 1u);

    driver->select_item(IDC_DEVICE_LIST, 0);
    driver->click(IDC_MAKE_DEFAULT);
    EXPECT_EQ(user_text(comm_port_ip_addr_value), address_of(serial_1));
    EXPECT_TRUE(driver->checked(IDC_ALWAYS_USE));
    EXPECT_EQ(driver->text(IDC_DEFAULT_ADDRESS), address_of(serial_1));
    EXPECT_TRUE(driver->enabled(IDC_DEFAULT_ADDRESS));

    // Checking "Always Use" stores no device, and the edit's own text is never stored: the edit shows
    // the stored text.
    driver->type_text(IDC_DEFAULT_ADDRESS, L"typed");
    driver->click(IDC_ALWAYS_USE);
    EXPECT_EQ(user_text(comm_port_ip_addr_value), L"");
    EXPECT_EQ(driver->text(IDC_DEFAULT_ADDRESS), L"");
    EXPECT_FALSE(driver->enabled(IDC_DEFAULT_ADDRESS));
    driver->click(IDC_MAKE_DEFAULT);
    driver->click(IDC_ALWAYS_USE);
    driver->click(IDC_ALWAYS_USE);
    EXPECT_EQ(user_text(comm_port_ip_addr_value), L"");
    EXPECT_EQ(driver->text(IDC_DEFAULT_ADDRESS), L"");
    EXPECT_TRUE(driver->enabled(IDC_DEFAULT_ADDRESS));

    driver->click(IDC_MAKE_DEFAULT);
    driver->click(IDC_USE_DEFAULTS);
    EXPECT_EQ(user_number(dialog_inhibit_value), 1u);
    EXPECT_EQ(user_number(debug_enable_value), 0u);
    EXPECT_EQ(user_text(comm_port_ip_addr_value), L"");
    for (int id : {IDC_ENABLE_DEBUG_LOG, IDC_ENABLE_DIALOG_BOX, IDC_ALWAYS_USE})
        EXPECT_FALSE(driver->checked(id)) << id;
    EXPECT_EQ(driver->text(IDC_DEFAULT_ADDRESS), L"");
    EXPECT_FALSE(driver->enabled(IDC_DEFAULT_ADDRESS));
    EXPECT_EQ(close_dialog(), kIdOk);
}

TEST_F(DialtunerOnSim, TheOptionsAreReadFromTheUserHiveAtStart)
{
    install(vz::built::library);
    env->write_user_hive("\"DebugEnable\"=dword:00000002\r\n\"DialogInhibit\"=dword:00000000\r\n"
                         "\"CommPortIpAddr\"=\"Velkordrive QZ7 #111111\"\r\n");
    open_dialog();
    EXPECT_TRUE(driver->checked(IDC_ENABLE_DEBUG_LOG));
    EXPECT_TRUE(driver->checked(IDC_ENABLE_DIALOG_BOX));
    EXPECT_TRUE(driver->checked(IDC_ALWAYS_USE));
    EXPECT_EQ(driver->text(IDC_DEFAULT_ADDRESS), L"Velkordrive QZ7 #111111");
    EXPECT_TRUE(driver->enabled(IDC_DEFAULT_ADDRESS));
    EXPECT_EQ(close_dialog(), kIdOk);

    // The program's buffer takes 99 characters and the terminating zero; a longer text counts as absent.
    for (const size_t length : {99u, 100u}) {
        SCOPED_TRACE(length);
        const std::string address(length, 'x');
        env->write_user_hive("\"CommPortIpAddr\"=\"" + address + "\"\r\n");
        open_dialog();
        const bool fits = length == 99;
        EXPECT_EQ(driver->checked(IDC_ALWAYS_USE), fits);
        EXPECT_EQ(driver->text(IDC_DEFAULT_ADDRESS), fits ? wide(address) : L"");
        EXPECT_EQ(close_dialog(), kIdOk);
    }
}

// The box shows the program's icon at its own size, left of its text.
TEST_F(DialtunerOnSim, TheSystemMenuOpensTheAboutBoxWithTheProgramsIcon)
{
    open_dialog();
    EXPECT_EQ(driver->system_menu_texts(), std::vector<std::wstring>{L"&About Dialtuner..."});
    DialogDriver about;
    driver->choose_system_menu_item(16);
    ASSERT_TRUE(about.wait_shown());
    EXPECT_EQ(about.caption(), L"About Dialtuner");
    const std::string picture = screenshot_path("dialtuner_about");
    EXPECT_TRUE(about.save_screenshot(picture));
    about.press_enter();
    EXPECT_TRUE(about.wait_closed());
    EXPECT_EQ(close_dialog(), kIdOk);

    const vz::test::BitmapInFile icon = vz::test::find_bitmap_in_file(picture, vz::test::qt_icon_bitmap("computer", 32));
    ASSERT_FALSE(icon.screenshot.isEmpty());
    ASSERT_TRUE(icon.top_left);
    EXPECT_LT(icon.top_left->x() + icon.bitmap.width(), icon.screenshot.width() / 4);
    EXPECT_LT(icon.top_left->y() + icon.bitmap.height(), icon.screenshot.height() / 2 + icon.bitmap.height() / 2);
}

TEST_F(DialtunerOnSim, WithoutAFamilyTheDialogIsInert)
{
    open_dialog();
    EXPECT_FALSE(dialog->library_bound());
    EXPECT_EQ(driver->text(IDC_DETAILS), L"No Velkordrive devices installed.");
    EXPECT_FALSE(driver->enabled(IDC_REFRESH));
    EXPECT_FALSE(driver->enabled(IDC_USE_DEFAULTS));
    EXPECT_TRUE(driver->save_screenshot(screenshot_path("dialtuner_inert")));
    driver->click(IDC_ENABLE_DEBUG_LOG);
    EXPECT_FALSE(std::filesystem::exists(env->registry_dir() + "/user.reg")) << "no key to write under";
    driver->press_escape();
    EXPECT_EQ(run->result(), kIdCancel);
}

TEST_F(DialtunerOnSim, AFamilyWithoutItsLibraryIsInertButItsOptionsAreWritten)
{
    vz::test::TempEnvironment::write_file(env->registry_dir() + "/machine.reg",
                                          "Windows Registry Editor Version 5.00\r\n\r\n"
                                          "[HKEY_LOCAL_MACHINE\\Software\\PassThruSupport.04.04\\Torvane "
                                          "Technologies Inc. - Velkordrive QZ7]\r\n\"Name\"=\"Velkordrive QZ7\"\r\n");
    open_dialog();
    EXPECT_EQ(dialog->device_key(), dialtuner_test::device_key);
    EXPECT_FALSE(dialog->library_bound());
    EXPECT_EQ(driver->text(IDC_DETAILS), L"No Velkordrive devices installed.");
    driver->click(IDC_ENABLE_DEBUG_LOG);
    EXPECT_EQ(user_number(debug_enable_value), 1u);
    EXPECT_EQ(close_dialog(), kIdOk);
}

TEST_F(DialtunerOnSim, ALibraryThatCannotBeLoadedIsShownInTheErrorBoxAndEndsTheProgram)
{
    install(env->root() + "/missing/libvelkqx32.so");
    DialogDriver box;
    auto construction = std::async(std::launch::async, [] {
        try {
            CDialtunerDlg never({.end_process = [](int code) { throw ProcessEnded{code}; }});
        } catch (const ProcessEnded& ended) {
            return ended.exit_code;
        }
        return -1;
    });
    ASSERT_TRUE(box.wait_shown());
    EXPECT_EQ(box.caption(), L"Error!");
    EXPECT_EQ(box.message_text(), L"No J2534 v0404 DLL found!");
    EXPECT_TRUE(box.save_screenshot(screenshot_path("dialtuner_error")));
    box.click(kIdOk);
    ASSERT_EQ(construction.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(construction.get(), 0);
}

#if defined(VZ_BUILT_VELKSIM)
// velksim in a process of its own, with a device whose serial the library has to ask it for.
TEST_F(DialtunerOnSim, ListsTheDevicesOfVelksim)
{
    vz::test::VelksimProcess velksim(
        vz::built::velksim,
        {"--dir", env->device_dir(), "--serial", serial_1, "--serial", serial_2, "--serial", "QZ7SIM7"}, 3);
    ASSERT_TRUE(velksim.serving());
    install(vz::built::library);
    open_dialog();
    EXPECT_EQ(driver->list_texts(IDC_DEVICE_LIST).size(), 3u);
    EXPECT_EQ(driver->list_texts(IDC_DEVICE_LIST)[0], L"Velkordrive QZ7 #111111");
    driver->select_item(IDC_DEVICE_LIST, 1);
    EXPECT_EQ(driver->text(IDC_DETAILS), details_of(serial_2, "1.2.10.0", "1.2.0.0"));
    EXPECT_EQ(close_dialog(), kIdOk);
}
#endif

} // namespace
