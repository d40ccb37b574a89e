// The maker-defined exports as the configuration program calls them: the built library loaded with
// dlopen, devices served by velksim in a process of its own and by the simulator in this process.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/xml_reader.h"
#include "support/built_files.h"
#include "support/sim_devices.h"
#include "support/velksim_host.h"
#include "support/wide_text.h"
#include "support/sim_serials.h"
#include "velkqx32.h"

#if defined(VZ_BUILT_VELKSIM)
namespace {

using vz::test::serial_1;
using vz::test::serial_2;
using vz::test::serial_3;

using vz::test::display_name_of;

using vz::test::narrow;
using vz::test::wide;

struct Report {
    std::string text;
    uint32_t done;
    uint32_t total;
};

// Callback handed to update. `user_data` must point at a `std::vector<Report>`; each report is
// appended in the order it arrives, so the tests can check the first and last entries afterwards.
// It returns 0 for every report.
int32_t VZ_WINAPI record_report(void* user_data, const char* text, uint32_t done, uint32_t total)
{
    static_cast<std::vector<Report>*>(user_data)->push_back({text, done, total});
    return 0;
}

// Fixture for the maker exports. The base `HeadlessHost` supplies `lib`, `env`, `set_callback` and
// `BoundExports::last_error`. This class binds the three other exports and holds whatever serves
// devices for one test.
class MakerExports : public vz::test::HeadlessHost {
protected:
    void SetUp() override
    {
        HeadlessHost::SetUp();
        // A fatal failure in the base `SetUp` ends here, so nothing is bound against a library
        // that did not load.
        if (HasFatalFailure())
            return;
        get_next = lib.bound<decltype(PassThruGetNextNorvex)>("PassThruGetNextNorvex");
        update = lib.bound<decltype(PassThruFirmwareUpdate)>("PassThruFirmwareUpdate");
        read_details = lib.bound<decltype(PassThruReadDetails)>("PassThruReadDetails");
        // One assertion covers the three exports bound here and the two that come from the base. A
        // missing one stops the test before any call goes through a null pointer.
        ASSERT_TRUE(get_next && set_callback && update && read_details && BoundExports::last_error);
    }
    void TearDown() override
    {
        // Both device servers were given `env->device_dir()`, so they are released before the base
        // `TearDown` runs.
        velksim.reset();
        in_process.reset();
        HeadlessHost::TearDown();
    }

    // Starts the separate simulator process on the given serials, with extra command-line flags
    // such as `--outdated` or `--boot`. The assertion ends only this helper when the process is
    // not serving.
    void serve(const std::vector<std::string>& serials, const std::vector<std::string>& flags = {})
    {
        velksim = vz::test::serve_velksim(env->device_dir(), serials, flags);
        ASSERT_TRUE(velksim->serving());
    }

    std::string last_error()
    {
        // The buffer is zero-filled, so a message shorter than 80 characters always has a
        // terminator. `EXPECT` rather than `ASSERT` lets the text be returned even when the status
        // is wrong.
        char text[80] = {};
        EXPECT_EQ(BoundExports::last_error(text), STATUS_NOERROR);
        return text;
    }

    // The display names listed from a fresh enumeration to its end.
    std::vector<std::string> listed()
    {
        // With all three pointers null, the call starts the listing over from the first device.
        // Each later call then yields the next device.
        EXPECT_EQ(get_next(nullptr, nullptr, nullptr), STATUS_NOERROR);
        std::vector<std::string> names;
        for (;;) {
            char* name = nullptr;
            char* address = nullptr;
            // Preset to 1 so the check below shows the call really wrote 0.
            uint32_t version = 1;
            EXPECT_EQ(get_next(&name, &version, &address), STATUS_NOERROR);
            EXPECT_EQ(version, 0u);
            // The end of the listing is a null name, and the address must be null with it.
            if (name == nullptr) {
                EXPECT_EQ(address, nullptr);
                return names;
            }
            names.push_back(name);
        }
    }

    // The details document of the device, read back as the configuration program reads it.
    cXmlNode details_of(const char* name)
    {
        const char* text = nullptr;
        EXPECT_EQ(read_details(name, &text), STATUS_NOERROR) << last_error();
        // A failed read leaves `text` null, and the caller gets an empty node.
        if (text == nullptr)
            return {};
        // Preset to -1 so a parse that never reports a result fails the check.
        int error = -1;
        cXmlNode document = parse_document(wide(text), &error);
        EXPECT_EQ(error, 0) << text;
        return document;
    }

    std::unique_ptr<vz::test::VelksimProcess> velksim;
    std::unique_ptr<vz::test::SimDevices> in_process;
    decltype(PassThruGetNextNorvex)* get_next = nullptr;
    decltype(PassThruFirmwareUpdate)* update = nullptr;
    decltype(PassThruReadDetails)* read_details = nullptr;
};

// Nothing is served at first, so the listing is empty. Two devices then come from the separate
// process and a third from this process's simulator, which another handle holds open. The held one
// is listed after the others, with " (in use)" appended.
TEST_F(MakerExports, GetNextNorvexListsTheDevicesOfVelksimAndTheOneHeldElsewhere)
{
    EXPECT_EQ(listed(), std::vector<std::string>{});
    serve({serial_1, serial_2});
    in_process = std::make_unique<vz::test::SimDevices>(env->device_dir());
    // `HeldDevice` opens the third device's node the way another program would.
    vz::test::HeldDevice elsewhere(in_process->plug(serial_3).path());
    ASSERT_TRUE(elsewhere.held());
    EXPECT_EQ(listed(), (std::vector<std::string>{display_name_of(serial_1), display_name_of(serial_2),
                                                  display_name_of(serial_3) + " (in use)"}));
    EXPECT_EQ(last_error(), "No error in PassThruGetNextNorvex()");
}

TEST_F(MakerExports, FirmwareUpdateBringsAnOutOfDateDeviceUpToDateWithProgress)
{
    serve({serial_1}, {"--outdated"});
    const cXmlNode before = details_of("Velkordrive QZ7-111111");
    // Path through the details: the `PassThruDevice` element, its first board, then the board's
    // child that carries a `Firmware` attribute.
    const cXmlNode old_firmware =
        child_with_attribute(nth_child_by_name(child_by_name(before, L"PassThruDevice"), 0), L"Firmware");
    EXPECT_EQ(narrow(attribute_value(old_firmware, L"Version")), "1.2.8.0");

    std::vector<Report> reports;
    EXPECT_EQ(update("Velkordrive QZ7-111111", record_report, &reports), STATUS_NOERROR) << last_error();
    EXPECT_EQ(last_error(), "No error in PassThruFirmwareUpdate()");
    ASSERT_FALSE(reports.empty());
    // Progress runs through the bootloader first and the firmware last, each report prefixed with
    // the board.
    EXPECT_EQ(reports.front().text, "01:board-1 - Bootloader 0%");
    EXPECT_EQ(reports.back().text, "01:board-1 - Firmware 100%");
    // The final report has `done` equal to `total`.
    EXPECT_EQ(reports.back().done, reports.back().total);

    const cXmlNode board = nth_child_by_name(child_by_name(details_of("Velkordrive QZ7-111111"), L"PassThruDevice"), 0);
    EXPECT_EQ(narrow(attribute_value(child_with_attribute(board, L"Firmware"), L"Version")), "1.2.10.0");
    EXPECT_EQ(narrow(attribute_value(child_with_attribute(board, L"Bootloader"), L"Version")), "1.2.0.0");
    EXPECT_EQ(narrow(attribute_value(child_with_attribute(board, L"Firmware"), L"IsOk")), "True");

    // Now up to date: nothing more to do, nothing reported.
    reports.clear();
    // A second update on the now current device succeeds without calling the callback even once.
    EXPECT_EQ(update("Velkordrive QZ7-111111", record_report, &reports), STATUS_NOERROR) << last_error();
    EXPECT_TRUE(reports.empty());
}

TEST_F(MakerExports, ReadDetailsDescribesTheDeviceAndItsMainBoard)
{
    serve({serial_2});
    // The device is named here in the "#" display form, not the "-" form used above.
    const cXmlNode device = child_by_name(details_of("Velkordrive QZ7 #222222"), L"PassThruDevice");
    EXPECT_EQ(narrow(attribute_value(device, L"Name")), "Velkordrive QZ7");
    EXPECT_EQ(narrow(attribute_value(device, L"SN")), serial_2);
    const cXmlNode board = nth_child_by_name(device, 0);
    EXPECT_EQ(narrow(attribute_value(board, L"Type")), "1:Velkordrive QZ7");
    EXPECT_EQ(narrow(attribute_value(board, L"Status")), "1:BOARDSTATUS_FIRMWARE");
    EXPECT_EQ(narrow(attribute_value(board, L"SN")), serial_2);
    // Only one board: asking for a second child yields an empty node.
    EXPECT_TRUE(nth_child_by_name(device, 1).empty());
    EXPECT_EQ(narrow(attribute_value(child_by_name(device, L"Voltage"), L"Value")), "12.600");

    // A non-null pointer that is never dereferenced. It shows that a refused read for an
    // unconnected name leaves the output untouched.
    const char* text = reinterpret_cast<const char*>(1);
    EXPECT_EQ(read_details("Velkordrive QZ7 #999999", &text), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(text, reinterpret_cast<const char*>(1));
}

TEST_F(MakerExports, IncomingCallbackNeedsAConnectedChannel)
{
    // This fixture never connects a channel, so channel 1 is refused. The error text names the ID.
    EXPECT_EQ(set_callback(1, nullptr, nullptr), ERR_INVALID_CHANNEL_ID);
    EXPECT_EQ(last_error(), "ChannelID 1 is invalid");
    EXPECT_EQ(update(nullptr, nullptr, nullptr), ERR_NULL_PARAMETER);
    EXPECT_EQ(last_error(), "Parameter pName cannot be NULL");
}

} // namespace
#endif
