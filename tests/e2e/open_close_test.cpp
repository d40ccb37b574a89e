// PassThruOpen and PassThruClose as a J2534 host calls them: the built library loaded with dlopen,
// devices served by the simulator in this process and by velksim in a process of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/built_files.h"
#include "support/headless_machine.h"
#include "support/loaded_library.h"
#include "support/sim_devices.h"
#include "support/velksim_process.h"
#include "support/sim_serials.h"
#include "velkqx32.h"

namespace {

using vz::test::HeldDevice;
using vz::test::SimDevices;

using vz::test::serial_1;
using vz::test::serial_2;
// Written into the ID before every open, so a refused open can be shown to leave the caller's
// variable untouched.
constexpr uint32_t untouched_id = 0xDEADu;
// The last-error buffer holds 80 characters including the terminator, so expected texts are cut to
// 79 before comparing. The not-connected-name text below is 80 characters long, so its final "C"
// is dropped.
constexpr size_t last_error_characters = 79;

using vz::test::display_name_of;

// Builds the file name under which a device served by the separate process appears in the device
// folder: "USB#", the hardware ID, "#", the serial. Each wide character of the ID is cast to
// `char`.
std::string node_name_of(const std::string& serial)
{
    const std::wstring id = vz::platform::device_hardware_id();
    return "USB#" + std::string(id.begin(), id.end()) + "#" + serial;
}

// Outcome of one open: the status, the ID as the call left it, and the last-error text read
// straight afterwards.
struct Opened {
    int32_t code;
    uint32_t id;
    std::string error;
};

// Each test gets its own headless machine, an in-process simulator on its device folder, and the
// library loaded anew. The IDs of successful opens are tracked so `TearDown` can close any a test
// left open.
class HostOpens : public ::testing::Test {
protected:
    void SetUp() override
    {
        // No person to answer a dialog: the library's dialogs run where nobody sees them.
        env = std::make_unique<vz::test::HeadlessMachine>(vz::built::library);
        devices = std::make_unique<SimDevices>(env->device_dir());
        library = std::make_unique<vz::test::Library>();
        // `dlerror` supplies the loader's reason when loading failed.
        ASSERT_NE(library->handle, nullptr) << dlerror();
        pass_thru_open = library->bound<decltype(PassThruOpen)>("PassThruOpen");
        pass_thru_close = library->bound<decltype(PassThruClose)>("PassThruClose");
        get_last_error = library->bound<decltype(PassThruGetLastError)>("PassThruGetLastError");
    }
    void TearDown() override
    {
        // Closes what the test left open. If binding failed, `pass_thru_close` is null and the
        // loop does nothing.
        for (uint32_t id : opened)
            if (pass_thru_close)
                pass_thru_close(id);
        // Devices go first, then the library, then the machine whose folders both use.
        devices.reset();
        library.reset();
        env.reset();
    }

    // Replaces the per-user registry values with the given lines, in the text format of a registry
    // file.
    void user_values(const std::string& lines) { env->write_user_hive(lines); }

    std::string last_error()
    {
        char text[80] = {};
        EXPECT_EQ(get_last_error(text), STATUS_NOERROR);
        return text;
    }

    Opened open(const char* pname)
    {
        uint32_t id = untouched_id;
        const int32_t code = pass_thru_open(const_cast<char*>(pname), &id);
        // Only successful opens are tracked, so `TearDown` never closes an ID that was refused.
        if (code == STATUS_NOERROR)
            opened.push_back(id);
        // The error text is read before any other call, so it belongs to this open.
        return {code, id, last_error()};
    }

    int32_t close(uint32_t id)
    {
        // The ID is dropped from tracking before the close, so `TearDown` never closes it a second
        // time, even when this close fails.
        std::erase(opened, id);
        return pass_thru_close(id);
    }

    // Opens and closes again; the DeviceID it had.
    uint32_t open_and_close(const char* pname)
    {
        const Opened result = open(pname);
        EXPECT_EQ(result.code, STATUS_NOERROR) << result.error;
        EXPECT_EQ(result.error, "No error in PassThruOpen()");
        EXPECT_EQ(close(result.id), STATUS_NOERROR);
        EXPECT_EQ(last_error(), "No error in PassThruClose()");
        return result.id;
    }

    std::unique_ptr<vz::test::HeadlessMachine> env;
    std::unique_ptr<SimDevices> devices;
    std::unique_ptr<vz::test::Library> library;
    decltype(PassThruOpen)* pass_thru_open = nullptr;
    decltype(PassThruClose)* pass_thru_close = nullptr;
    decltype(PassThruGetLastError)* get_last_error = nullptr;
    std::vector<uint32_t> opened;
};

// Each case plugs `serial_1` first, so it is index 0, and `serial_2` second when two are wanted.
// `opened` is the index expected to be open. The bare serial "222222" in `CommPortIpAddr` selects
// index 1. The display name behind the "J2534-2:" prefix selects index 0.
TEST_F(HostOpens, TheOnlyDeviceByNameAndByTheDefault)
{
    struct Case {
        const char* what;
        size_t devices;
        std::string user_values;
        const char* pname;
        size_t opened;
    };
    const Case cases[] = {
        {"the only device", 1, "", nullptr, 0},
        {"by name", 2, "", "Velkordrive QZ7-222222", 1},
        {"by display name with the J2534-2 prefix", 2, "", "J2534-2:Velkordrive QZ7 #111111", 0},
        {"by the per-user default", 2, "\"CommPortIpAddr\"=\"222222\"\r\n", nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        devices->plug(serial_1);
        if (c.devices > 1)
            devices->plug(serial_2);
        user_values(c.user_values);
        const Opened result = open(c.pname);
        ASSERT_EQ(result.code, STATUS_NOERROR) << result.error;
        EXPECT_EQ(result.error, "No error in PassThruOpen()");
        for (size_t i = 0; i < devices->size(); ++i)
            EXPECT_EQ((*devices)[i].model().device_open(), i == c.opened) << i;
        EXPECT_EQ(close(result.id), STATUS_NOERROR);
        EXPECT_FALSE((*devices)[c.opened].model().device_open());
        // Unplugging everything gives each case a fresh set of devices.
        devices->unplug_all();
    }
}

// Each case sets up devices and registry values, then expects a refusal with its status and text.
// With `DialogInhibit` written as 0, the library turns to a dialog. No one answers it in the
// headless machine, so the text changes to the dialog's.
TEST_F(HostOpens, RefusalsWithTheirCodesAndTexts)
{
    struct Case {
        const char* what;
        std::function<void(SimDevices&)> plug;
        std::string user_values;
        const char* pname;
        bool hold_first;
        int32_t code;
        std::string text;
    };
    const auto none = [](SimDevices&) {};
    const auto one = [](SimDevices& d) { d.plug(serial_1); };
    const auto two = [](SimDevices& d) {
        d.plug(serial_1);
        d.plug(serial_2);
    };
    // Zero vehicle voltage is what produces the cable-not-connected refusal.
    const auto unpowered = [](SimDevices& d) { d.plug(serial_1).model().set_vehicle_voltage(0); };
    // Out of date, and the device refuses every image it is sent: still out of date after the update.
    const auto update_refused = [](SimDevices& d) {
        auto& unit = d.plug(serial_1);
        unit.model().update(
            [](vz::sim::FirmwareState& s) { s.main_board().firmware_crc = vz::sim::outdated_firmware_crc; });
        unit.script().always(wire::cReflashBoard, {.status = 9, .text = "refused"});
    };
    const std::string dialogs = "\"DialogInhibit\"=dword:00000000\r\n";
    const Case cases[] = {
        {"no device", none, "", nullptr, false, ERR_DEVICE_NOT_CONNECTED,
         "No Velkordrive's detected. Please connect one and retry."},
        {"several without a name", two, "", nullptr, false, ERR_DEVICE_NOT_CONNECTED,
         "Multiple Velkordrive's detected. Please specify one and try again."},
        {"several, and nobody to answer the dialog", two, dialogs, nullptr, false, ERR_DEVICE_NOT_CONNECTED,
         "User exited selection dialog without picking a PassThruDevice"},
        {"busy", one, "", nullptr, true, ERR_DEVICE_IN_USE,
         "'" + display_name_of(serial_1) + " (in use)' is valid but in-use. Close the other software."},
        {"busy, and nobody to answer the dialog", one, dialogs, nullptr, true, ERR_DEVICE_IN_USE,
         "Device is valid but in-use. Close the other software."},
        {"no vehicle power", unpowered, "", nullptr, false, ERR_DEVICE_NOT_CONNECTED,
         "'" + display_name_of(serial_1) + "' is valid but the vehicle cable isn't connected."},
        {"still out of date after the update", update_refused, "", nullptr, false, ERR_DEVICE_NOT_CONNECTED,
         "'" + display_name_of(serial_1) + "' is valid but needs a firmware update. Run Dialtuner."},
        {"a name not connected", one, "", "Velkordrive QZ7-999999", false, ERR_DEVICE_NOT_CONNECTED,
         "Specified szName 'Velkordrive QZ7-999999' is valid but isn't connected to the PC"},
        {"a name that is not valid", one, "", "0", false, ERR_DEVICE_NOT_CONNECTED, "Specified szName '0' is not valid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.plug(*devices);
        user_values(c.user_values);
        // Stands for another program holding the first device. It is released right after the
        // open, before the disconnect check.
        std::unique_ptr<HeldDevice> other_program;
        if (c.hold_first)
            other_program = std::make_unique<HeldDevice>((*devices)[0].path());
        const Opened result = open(c.pname);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.error, c.text.substr(0, last_error_characters));
        EXPECT_EQ(result.id, untouched_id);
        other_program.reset();
        for (size_t i = 0; i < devices->size(); ++i)
            EXPECT_TRUE((*devices)[i].device->wait_connected(false, std::chrono::seconds(5)));
        devices->unplug_all();
    }
    uint32_t id = 0;
    // A null name is allowed elsewhere, because it picks a device, so the refusal and its text
    // concern the null `pDeviceID`.
    EXPECT_EQ(pass_thru_open(nullptr, nullptr), ERR_NULL_PARAMETER);
    EXPECT_EQ(last_error(), "Parameter pDeviceID cannot be NULL");
    // 0 was never handed out by an open, so closing it is refused.
    EXPECT_EQ(pass_thru_close(id), ERR_INVALID_DEVICE_ID);
}

// A second close of the same ID is refused, with the ID in the text. Reopening gives an ID
// different from the previous one. After an unplug, the close still succeeds once, and the next
// close of that ID is refused.
TEST_F(HostOpens, CloseTwiceCloseAfterAnUnplugAndReopen)
{
    auto& unit = devices->plug(serial_1);
    const uint32_t first = open_and_close(nullptr);
    EXPECT_EQ(close(first), ERR_INVALID_DEVICE_ID);
    EXPECT_EQ(last_error(), "DeviceID " + std::to_string(first) + " is invalid");

    const uint32_t second = open_and_close(nullptr);
    EXPECT_NE(second, first);

    const Opened third = open(nullptr);
    ASSERT_EQ(third.code, STATUS_NOERROR);
    EXPECT_NE(third.id, second);
    unit.device->unplug();
    EXPECT_EQ(close(third.id), STATUS_NOERROR);
    EXPECT_EQ(close(third.id), ERR_INVALID_DEVICE_ID);
}

// Opening an out-of-date device first brings its firmware and bootloader to the current values,
// then leaves it open.
TEST_F(HostOpens, OutOfDateDeviceIsUpdatedThenOpened)
{
    auto& unit = devices->plug(serial_1);
    unit.model().update([](vz::sim::FirmwareState& s) { vz::sim::make_outdated(s.main_board()); });
    const Opened result = open(nullptr);
    ASSERT_EQ(result.code, STATUS_NOERROR) << result.error;
    EXPECT_EQ(unit.model().board(0).firmware_crc, vz::sim::current_firmware_crc);
    EXPECT_EQ(unit.model().board(0).bootloader_version, vz::sim::current_bootloader_version);
    EXPECT_TRUE(unit.model().device_open());
    EXPECT_EQ(close(result.id), STATUS_NOERROR);
}

#ifdef VZ_BUILT_VELKSIM
// The same choices and refusals against the separate simulator process. Flags pick the device's
// state. An empty serial list starts no process. The busy case names the device by bare serial.
// "J2534-2:none" shows that the refusal text names what follows the prefix.
TEST_F(HostOpens, DevicesServedByVelksim)
{
    struct Case {
        const char* what;
        std::vector<std::string> flags;
        std::vector<std::string> serials;
        std::string user_values;
        const char* pname;
        bool hold_first;
        int32_t code;
        std::string text; // of a refusal
    };
    const Case cases[] = {
        {"the only device", {}, {serial_1}, "", nullptr, false, STATUS_NOERROR, ""},
        {"by name", {}, {serial_1, serial_2}, "", "Velkordrive QZ7-222222", false, STATUS_NOERROR, ""},
        {"by the per-user default", {}, {serial_1, serial_2}, "\"CommPortIpAddr\"=\"Velkordrive QZ7 #111111\"\r\n",
         nullptr, false, STATUS_NOERROR, ""},
        {"a serial the device has to be asked for", {}, {"SHORT7"}, "", nullptr, false, STATUS_NOERROR, ""},
        {"valid firmware waiting in the boot code", {"--boot"}, {serial_1}, "", nullptr, false, STATUS_NOERROR, ""},
        {"out of date: updated first", {"--outdated"}, {serial_1}, "", nullptr, false, STATUS_NOERROR, ""},
        {"several without a name", {}, {serial_1, serial_2}, "", nullptr, false, ERR_DEVICE_NOT_CONNECTED,
         "Multiple Velkordrive's detected. Please specify one and try again."},
        {"busy", {}, {serial_1}, "", "111111", true, ERR_DEVICE_IN_USE,
         "'" + display_name_of(serial_1) + " (in use)' is valid but in-use. Close the other software."},
        {"no vehicle power", {"--no-power"}, {serial_1}, "", nullptr, false, ERR_DEVICE_NOT_CONNECTED,
         "'" + display_name_of(serial_1) + "' is valid but the vehicle cable isn't connected."},
        {"no device", {}, {}, "", nullptr, false, ERR_DEVICE_NOT_CONNECTED,
         "No Velkordrive's detected. Please connect one and retry."},
        {"several, and nobody to answer the dialog", {}, {serial_1, serial_2}, "\"DialogInhibit\"=dword:00000000\r\n",
         nullptr, false, ERR_DEVICE_NOT_CONNECTED, "User exited selection dialog without picking a PassThruDevice"},
        {"busy, and nobody to answer the dialog", {}, {serial_1}, "\"DialogInhibit\"=dword:00000000\r\n", nullptr,
         true, ERR_DEVICE_IN_USE, "Device is valid but in-use. Close the other software."},
        {"a name not connected", {}, {serial_1}, "", "Velkordrive QZ7 #999999", false, ERR_DEVICE_NOT_CONNECTED,
         "Specified szName 'Velkordrive QZ7 #999999' is valid but isn't connected to the PC"},
        {"a name that is not valid", {}, {serial_1}, "", "J2534-2:none", false, ERR_DEVICE_NOT_CONNECTED,
         "Specified szName 'none' is not valid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        user_values(c.user_values);
        std::unique_ptr<vz::test::VelksimProcess> velksim;
        // Without serials, no process is started, which gives the no-device case.
        if (!c.serials.empty()) {
            velksim = vz::test::serve_velksim(env->device_dir(), c.serials, c.flags);
            ASSERT_TRUE(velksim->serving());
        }
        std::unique_ptr<HeldDevice> other_program;
        if (c.hold_first) {
            // A device served by the separate process has no simulator object here, so its path is
            // built from the device folder and the node name.
            other_program = std::make_unique<HeldDevice>(env->device_dir() + "/" + node_name_of(c.serials[0]));
            ASSERT_TRUE(other_program->held());
        }
        const Opened result = open(c.pname);
        EXPECT_EQ(result.code, c.code) << result.error;
        if (c.code == STATUS_NOERROR) {
            EXPECT_EQ(result.error, "No error in PassThruOpen()");
            EXPECT_EQ(close(result.id), STATUS_NOERROR);
        } else {
            EXPECT_EQ(result.error, c.text.substr(0, last_error_characters));
            // A refused open must leave the ID untouched.
            EXPECT_EQ(result.id, untouched_id);
        }
        if (velksim) {
            // Each case stops its own process and expects 0, so the next case starts with nothing
            // served.
            EXPECT_EQ(velksim->stop(), 0);
        }
    }
}
#endif

} // namespace
