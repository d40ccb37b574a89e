// PassThruOpen's decisions and PassThruClose, against simulated devices.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

#include "passthru/device/device.h"
#include "passthru/protocol/wire_protocol.h"
#include "support/recording_channel.h"
#include "support/unanswering_node.h"
#include "api_on_sim.h"

namespace {

using api_test::display_name_of;
using api_test::last_error;
using device_test::narrow;
using vz::test::HeldDevice;
using vz::test::SimDevices;

using vz::test::serial_1;
using vz::test::serial_2;
// Stored in the id before each open, so a refusal that writes nothing into it is seen as this
// value afterwards.
constexpr uint32_t untouched_id = 0xDEADu;

// Builds a device's instance id as "USB\", the platform hardware id, "\", then the serial; each
// wide character is cut to a char, so only ASCII ids come through unchanged. The tests use it both
// to name a device in "J2534-2:" form and to match the open's log lines.
std::string instance_id_of(const char* serial)
{
    const std::wstring id = vz::platform::device_hardware_id();
    return "USB\\" + std::string(id.begin(), id.end()) + "\\" + serial;
}

// What one PassThruOpen call leaves behind: its return code, the id as written (or untouched_id),
// and the full last-error text.
struct Opened {
    int32_t code;
    uint32_t id;
    std::string error;
};

class OpenClose : public api_test::ApiOnSim {
protected:
    // The API takes a mutable char*, hence the cast; pname may be null, which the cases use for
    // "no name given".
    Opened open(const char* pname)
    {
        uint32_t id = untouched_id;
        const int32_t code = pass_thru_open(const_cast<char*>(pname), &id);
        // The whole text: PassThruGetLastError hands out at most 79 characters of it.
        return {code, id, narrow(globals().last_error)};
    }

    // Waits up to device_test::bound for each simulated device to report it is no longer
    // connected, and stops at the first that stays held.
    bool every_device_released()
    {
        for (size_t i = 0; i < devices.size(); ++i)
            if (!devices[i].device->wait_connected(false, device_test::bound))
                return false;
        return true;
    }
};

// Each case plugs its devices, writes its user values, opens with its name and expects exactly the
// device at index opened to be open and connected. For example "by bare number" with two devices
// passes "222222" and expects index 1, serial_2.
TEST_F(OpenClose, OpensTheDeviceThatTheNameTheDefaultOrTheCountSettles)
{
    struct Case {
        const char* what;
        std::function<void(SimDevices&)> plug;
        std::string user_values;
        const char* pname;
        size_t opened;
    };
    const auto one = [](SimDevices& d) { d.plug(serial_1); };
    const auto two = [](SimDevices& d) {
        d.plug(serial_1);
        d.plug(serial_2);
    };
    const auto in_boot_code = [](SimDevices& d) {
        d.plug(serial_1).model().set_board_status(0, wire::BOARDSTATUS_BOOTLOADER);
    };
    // A user value that makes "Velkordrive QZ7-222222" the default name; a given name still wins
    // over it (index 0 for "111111") unless PNameInhibit is also set, when the default opens index
    // 1.
    const std::string default_2 = "\"CommPortIpAddr\"=\"Velkordrive QZ7-222222\"\r\n";
    // The "J2534-2:" prefix followed by serial_2's instance id selects the second device.
    const std::string instance_id_2 = "J2534-2:" + instance_id_of(serial_2);
    // As the second case shows, an empty "J2534-2:" name opens the only device even though the
    // default names one that is not plugged in.
    const Case cases[] = {
        {"the only device, no name", one, "", nullptr, 0},
        {"the only device, an empty J2534-2 name", one, default_2, "J2534-2:", 0},
        {"by product name and digits", two, "", "Velkordrive QZ7-222222", 1},
        {"by display name", two, "", "Velkordrive QZ7 #111111", 0},
        {"by instance id", two, "", instance_id_2.c_str(), 1},
        {"by bare number", two, "", "222222", 1},
        {"the default without a name", two, default_2, nullptr, 1},
        {"a name before the default", two, default_2, "111111", 0},
        {"the default whatever the name when names are inhibited", two,
         default_2 + "\"PNameInhibit\"=dword:00000001\r\n", "111111", 1},
        {"valid firmware waiting in the boot code", in_boot_code, "", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Devices from the previous case are gone by now, since each case ends with unplug_all.
        c.plug(devices);
        // Sets the user values for this case only; an empty string leaves no default and no
        // inhibit.
        user_values(c.user_values);
        const Opened opened = open(c.pname);
        ASSERT_EQ(opened.code, STATUS_NOERROR) << opened.error;
        EXPECT_EQ(opened.error, "No error in PassThruOpen()");
        cPassThruDevice* device = find_device(opened.id);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->device_id, opened.id);
        EXPECT_TRUE(device->state.connected());
        EXPECT_FALSE(device->resources.empty());
        for (size_t i = 0; i < devices.size(); ++i) {
            // Only the chosen device may be open; the others were at most inspected and must end
            // up released.
            EXPECT_EQ(devices[i].model().device_open(), i == c.opened) << i;
            // Inspecting a device holds it briefly; its release reaches the simulator late.
            EXPECT_TRUE(devices[i].device->wait_connected(i == c.opened, device_test::bound)) << i;
        }
        // Even the device found waiting in its boot code must be running firmware once the open
        // succeeds.
        EXPECT_TRUE(devices[c.opened].model().board(0).runs_firmware());

        // Close must remove the DeviceID, close the device and release every device before the
        // next case plugs again.
        EXPECT_EQ(pass_thru_close(opened.id), STATUS_NOERROR);
        EXPECT_EQ(find_device(opened.id), nullptr);
        EXPECT_FALSE(devices[c.opened].model().device_open());
        EXPECT_TRUE(every_device_released());
        // Leaves no devices behind, so the next case starts from an empty bus.
        devices.unplug_all();
    }
}

TEST_F(OpenClose, RefusalsWithoutDialogsLeaveNothingOpen)
{
    struct Case {
        const char* what;
        std::function<void(SimDevices&)> plug;
        std::string user_values;
        const char* pname;
        int32_t code;
        std::string text;
    };
    const auto none = [](SimDevices&) {};
    const auto one = [](SimDevices& d) { d.plug(serial_1); };
    const auto two = [](SimDevices& d) {
        d.plug(serial_1);
        d.plug(serial_2);
    };
    const auto unpowered = [](SimDevices& d) { d.plug(serial_1).model().set_vehicle_voltage(0); };
    const std::string inhibited = "\"DialogInhibit\"=dword:00000001\r\n";
    const std::string name_1 = display_name_of(serial_1);
    // Every refusal here is ERR_DEVICE_NOT_CONNECTED with no dialog; the cases differ only in the
    // text that explains why.
    const Case cases[] = {
        {"none connected", none, "", nullptr, ERR_DEVICE_NOT_CONNECTED,
         "No Velkordrive's detected. Please connect one and retry."},
        {"several and no name", two, "", nullptr, ERR_DEVICE_NOT_CONNECTED,
         "Multiple Velkordrive's detected. Please specify one and try again."},
        {"several and an empty J2534-2 name", two, inhibited, "J2534-2:", ERR_DEVICE_NOT_CONNECTED,
         "Multiple Velkordrive's detected. Please specify one and try again."},
        {"no vehicle power", unpowered, "", nullptr, ERR_DEVICE_NOT_CONNECTED,
         "'" + name_1 + "' is valid but the vehicle cable isn't connected."},
        {"a name not connected", two, "", "Velkordrive QZ7-999999", ERR_DEVICE_NOT_CONNECTED,
         "Specified szName 'Velkordrive QZ7-999999' is valid but isn't connected to the PC"},
        {"the number 0", one, "", "0", ERR_DEVICE_NOT_CONNECTED, "Specified szName '0' is not valid"},
        {"a default not connected", one, "\"CommPortIpAddr\"=\"333333\"\r\n", nullptr, ERR_DEVICE_NOT_CONNECTED,
         "Specified szName '333333' is valid but isn't connected to the PC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.plug(devices);
        user_values(c.user_values);
        const Opened opened = open(c.pname);
        EXPECT_EQ(opened.code, c.code);
        EXPECT_EQ(opened.error, c.text);
        // A refusal must not write the id, must register no device and must release whatever it
        // inspected.
        EXPECT_EQ(opened.id, untouched_id);
        EXPECT_TRUE(globals().devices.empty());
        EXPECT_TRUE(every_device_released());
        devices.unplug_all();
    }
}

// With no name and with a number alike, a device held elsewhere is refused as in use, and its
// display name carries " (in use)".
TEST_F(OpenClose, DeviceHeldByAnotherProgramIsRefusedWithItsDisplayName)
{
    auto& unit = devices.plug(serial_1);
    HeldDevice other_program(unit.path());
    const std::string text = "'" + display_name_of(serial_1) + " (in use)' is valid but in-use. Close the other software.";
    // The cast gives the list one element type so a null name and a text name can share the loop.
    for (const char* pname : {static_cast<const char*>(nullptr), "111111"}) {
        const Opened opened = open(pname);
        EXPECT_EQ(opened.code, ERR_DEVICE_IN_USE);
        EXPECT_EQ(opened.error, text);
        EXPECT_TRUE(globals().devices.empty());
    }
}

// Four nodes that never answer sit beside the good device; the open must wait for them side by
// side. With device_answer_ms at 600 the upper limit is 7 * 600 / 2 = 2100 ms, below the 2400 ms
// that four waits one after another would take, and at least one 600 ms wait must pass.
TEST_F(OpenClose, NodesThatNeverAnswerCostTheOpenOfAGoodDeviceOneBoundInAll)
{
    using Node = vz::test::UnansweringNode;
    // Paths built like the device's own USB paths, so the open finds and tries these nodes too.
    const std::string ours = env.device_dir() + "/USB#" + narrow(vz::platform::device_hardware_id()) + "#";
    Node hung(ours + "HUNG", Node::Kind::never_accepts);
    Node silent_1(ours + "SILENT1", Node::Kind::silent);
    Node silent_2(ours + "SILENT2", Node::Kind::silent);
    Node silent_3(ours + "SILENT3", Node::Kind::silent);
    // Each node must be listening before the open starts, or the timing would not include it.
    for (const Node* node : {&hung, &silent_1, &silent_2, &silent_3})
        ASSERT_TRUE(node->ready()) << node->path();
    devices.plug(serial_1);
    timing().device_answer_ms = 600;

    const auto began = std::chrono::steady_clock::now();
    const Opened opened = open("111111");
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_EQ(opened.code, STATUS_NOERROR) << opened.error;
    // One after another they would cost four bounds; what lies between is the open's own work, which a
    // sanitizer build on a loaded machine stretches to most of a second.
    EXPECT_LT(took, std::chrono::milliseconds(7 * timing().device_answer_ms / 2));
    EXPECT_GE(took, std::chrono::milliseconds(timing().device_answer_ms));
    EXPECT_EQ(pass_thru_close(opened.id), STATUS_NOERROR);
}

TEST_F(OpenClose, NullDeviceIdPointerIsRefusedFirst)
{
    devices.plug(serial_1);
    // A null pDeviceID is refused before the device is touched: not a single frame reaches it.
    EXPECT_EQ(pass_thru_open(nullptr, nullptr), ERR_NULL_PARAMETER);
    EXPECT_EQ(last_error(), "Parameter pDeviceID cannot be NULL");
    EXPECT_EQ(devices[0].device->frame_count(), 0u);
}

// Each case makes one command of the open fail in its own way and checks that nothing stays open.
// The DeviceID is taken only once inspection has passed: with the counter set to 100, a failure
// during inspection leaves it at 100, a later failure leaves it at 101, and the next good open
// gets that value.
TEST_F(OpenClose, ErrorAtAnyStepReleasesTheDeviceAndItsDeviceId)
{
    struct Case {
        const char* what;
        uint16_t command;
        std::vector<vz::sim::ScriptedReply> replies;
        bool id_consumed;
        int32_t code;
        std::string text_begins;
    };
    const Case cases[] = {
        {.what = "inspection gets no board table",
         .command = wire::cGetBoardInfo,
         .replies = {{.silent = true}},
         .id_consumed = false,
         .code = ERR_DEVICE_NOT_CONNECTED,
         .text_begins = ""},
        {.what = "inspection's board table refused",
         .command = wire::cGetBoardInfo,
         .replies = {{.status = 9, .text = "busy"}},
         .id_consumed = false,
         .code = ERR_FAILED,
         .text_begins = "Firmware error 9:"},
        {.what = "inspection's vehicle voltage not known",
         .command = wire::cGetValue,
         .replies = {{.status = 1, .text = "no"}},
         .id_consumed = false,
         .code = ERR_NOT_SUPPORTED,
         .text_begins = "Parameter 47 not supported by this device"},
        {.what = "inspection's vehicle voltage refused",
         .command = wire::cGetValue,
         .replies = {{.status = 9, .text = "busy"}},
         .id_consumed = false,
         .code = ERR_FAILED,
         .text_begins = "Firmware error 9:"},
        {.what = "start of the firmware refused",
         .command = wire::cJumpToFirmware,
         .replies = {{.status = 1, .text = "no"}},
         .id_consumed = true,
         .code = ERR_NOT_SUPPORTED,
         .text_begins = "Firmware error 1:"},
        {.what = "no vehicle voltage at the open",
         .command = wire::cOpenDevice,
         .replies = {{.status = 522, .text = "vbatt"}},
         .id_consumed = true,
         .code = ERR_FAILED,
         .text_begins = "No voltage on vehicle connector, connect cable or check circuit"},
        {.what = "open refused for another cause",
         .command = wire::cOpenDevice,
         .replies = {{.status = 7, .text = "busy"}},
         .id_consumed = true,
         .code = ERR_FAILED,
         .text_begins = "Firmware error 7:"},
        {.what = "open never answered",
         .command = wire::cOpenDevice,
         .replies = {{.silent = true}},
         .id_consumed = true,
         .code = ERR_DEVICE_NOT_CONNECTED,
         .text_begins = ""},
        {.what = "board table refused after the open",
         .command = wire::cGetBoardInfo,
         .replies = {{}, {.status = 9, .text = "busy"}},
         .id_consumed = true,
         .code = ERR_FAILED,
         .text_begins = "Firmware error 9:"},
    };
    // A shorter transaction bound keeps the silent cases from waiting long for replies that never
    // come.
    timing().transaction_ms = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& unit = devices.plug(serial_1);
        // Replies are queued in order for the command; in the last case the first cGetBoardInfo
        // gets a default-built reply and only the second gets the refusal.
        for (const auto& reply : c.replies)
            unit.script().next(c.command, reply);
        globals().id_counter = 100;
        const Opened opened = open(nullptr);
        EXPECT_EQ(opened.code, c.code);
        // Checks that the text starts with text_begins; an empty prefix always matches, so the
        // silent cases check only the code.
        EXPECT_EQ(opened.error.rfind(c.text_begins, 0), 0u) << opened.error;
        EXPECT_EQ(opened.id, untouched_id);
        EXPECT_TRUE(globals().devices.empty());
        EXPECT_EQ(globals().id_counter, c.id_consumed ? 101u : 100u);
        EXPECT_TRUE(every_device_released());

        // With the script cleared the same device must open again, proving the failure left it
        // free and its DeviceID unused.
        unit.script().clear();
        const Opened next = open(nullptr);
        ASSERT_EQ(next.code, STATUS_NOERROR) << next.error;
        EXPECT_EQ(next.id, c.id_consumed ? 101u : 100u);
        EXPECT_EQ(pass_thru_close(next.id), STATUS_NOERROR);
        devices.unplug_all();
    }
}

// An automatic pick is logged with the display name and instance id of the device, and the refusal
// with its code and text.
TEST_F(OpenClose, LogOfAnOpenAndOfARefusal)
{
    device_test::LogCapture log;
    devices.plug(serial_1);
    const Opened opened = open(nullptr);
    ASSERT_EQ(opened.code, STATUS_NOERROR);
    const std::string expected = "   pName: <NULL>\r\n"
                                 "   Library Version: Velkordrive QZ7 J2534 Library v1.2.10.0\r\n"
                                 "   Exactly one PassThruDevice, picking it automatically\r\n"
                                 "     " + display_name_of(serial_1) + "\r\n"
                                 "     " + instance_id_of(serial_1) + "\r\n";
    EXPECT_TRUE(log.contains(expected)) << log.text();
    EXPECT_TRUE(log.contains("   returning DeviceID " + std::to_string(opened.id) + "\r\n")) << log.text();
    EXPECT_EQ(pass_thru_close(opened.id), STATUS_NOERROR);

    devices.unplug_all();
    // A default of a bare "J2534-2:" with no devices is refused whether or not names are
    // inhibited; pName is still logged as given.
    user_values("\"CommPortIpAddr\"=\"J2534-2:\"\r\n");
    EXPECT_EQ(open("ignored").code, ERR_DEVICE_NOT_CONNECTED);
    user_values("\"CommPortIpAddr\"=\"J2534-2:\"\r\n\"PNameInhibit\"=dword:00000001\r\n");
    EXPECT_EQ(open("ignored").code, ERR_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(log.contains("   pName: ignored\r\n"
                             "   Library Version: Velkordrive QZ7 J2534 Library v1.2.10.0\r\n"
                             "   Registry specifies a default: 'J2534-2:'\r\n"
                             "   There are zero Velkordrives connected. Selection box would be required\r\n"
                             "   E1 Returning 8:ERR_DEVICE_NOT_CONNECTED 'No Velkordrive's detected. Please connect one "
                             "and retry.'\r\n"))
        << log.text();
}

// Close sends exactly one frame, cCloseDevice; a second close of the same id is refused, and a new
// open gets a larger id.
TEST_F(OpenClose, CloseEndsTheSessionAndEachOpenGetsANewDeviceId)
{
    auto& unit = devices.plug(serial_1);
    const Opened first = open(nullptr);
    ASSERT_EQ(first.code, STATUS_NOERROR);
    // Clears the frames from the open so the count below covers only what close sent.
    unit.device->clear_frames_received();
    EXPECT_EQ(pass_thru_close(first.id), STATUS_NOERROR);
    EXPECT_EQ(last_error(), "No error in PassThruClose()");
    ASSERT_EQ(unit.device->frame_count(), 1u);
    EXPECT_EQ(device_test::command_of(unit.device->frames_received()[0]), wire::cCloseDevice);
    EXPECT_FALSE(unit.model().device_open());
    EXPECT_TRUE(unit.device->wait_connected(false, device_test::bound));

    EXPECT_EQ(pass_thru_close(first.id), ERR_INVALID_DEVICE_ID);
    EXPECT_EQ(last_error(), "DeviceID " + std::to_string(first.id) + " is invalid");

    const Opened second = open(nullptr);
    ASSERT_EQ(second.code, STATUS_NOERROR);
    EXPECT_GT(second.id, first.id);
    EXPECT_EQ(pass_thru_close(second.id), STATUS_NOERROR);
}

// When the device never answers the close, the close still reports success and drops the DeviceID,
// and only the log records the failure.
TEST_F(OpenClose, CloseWithoutAnAnswerStillRemovesTheDevice)
{
    device_test::LogCapture log;
    auto& unit = devices.plug(serial_1);
    const Opened opened = open(nullptr);
    ASSERT_EQ(opened.code, STATUS_NOERROR);
    timing().transaction_ms = 200;
    unit.script().next(wire::cCloseDevice, {.silent = true});
    EXPECT_EQ(pass_thru_close(opened.id), STATUS_NOERROR);
    EXPECT_EQ(last_error(), "No error in PassThruClose()");
    EXPECT_EQ(find_device(opened.id), nullptr);
    EXPECT_TRUE(log.contains("   Error during close '")) << log.text();
    EXPECT_TRUE(unit.device->wait_connected(false, device_test::bound));
}

// A channel is built and registered by hand on the opened device; after an unplug breaks the
// connection, close must still remove both the device and the channel and destroy the channel
// exactly once.
TEST_F(OpenClose, CloseAfterAnUnplugRemovesTheDeviceAndItsChannels)
{
    auto& unit = devices.plug(serial_1);
    const Opened opened = open(nullptr);
    ASSERT_EQ(opened.code, STATUS_NOERROR);
    cPassThruDevice* device = find_device(opened.id);
    const uint32_t channel_id = allocate_id(globals().channels);
    auto* channel = new device_test::RecordingChannel(device, channel_id, CAN, {1, 5});
    globals().channels[channel_id] = channel;
    channel->register_address();
    // Snapshot of the destruction count so the check below counts only this test's channel.
    const int destroyed = device_test::RecordingChannel::destroyed;

    unit.device->unplug();
    // Waits for the reader to notice the unplug before closing, so the close meets a broken
    // device.
    ASSERT_TRUE(device_test::eventually([&] { return device->state.state.load() == DEVICE_CONNECTION_BROKEN; }));
    EXPECT_EQ(pass_thru_close(opened.id), STATUS_NOERROR);
    EXPECT_EQ(find_device(opened.id), nullptr);
    EXPECT_EQ(find_channel(channel_id), nullptr);
    EXPECT_EQ(device_test::RecordingChannel::destroyed, destroyed + 1);
}

TEST_F(OpenClose, CloseOfABrokenDeviceWaitsUntilTheBreakIsHandledBeforeChannelsGo)
{
    devices.plug(serial_1);
    const Opened opened = open(nullptr);
    ASSERT_EQ(opened.code, STATUS_NOERROR);
    cPassThruDevice* device = find_device(opened.id);
    const uint32_t channel_id = allocate_id(globals().channels);
    auto* channel = new device_test::RecordingChannel(device, channel_id, CAN, {1, 5});
    globals().channels[channel_id] = channel;
    channel->register_address();
    const int destroyed = device_test::RecordingChannel::destroyed;

    // Holding the device state's lock stands in for the reader thread mid-break: close must block
    // on it and destroy no channel until the lock is released.
    std::future<int32_t> closing;
    {
        // The reader thread in the middle of marking the break: the state is set, its lock held while
        // it stops the link and walks the channels.
        LockGuard reader_marking_the_break(device->state);
        device->state.state.store(DEVICE_CONNECTION_BROKEN);
        closing = std::async(std::launch::async, [&] { return pass_thru_close(opened.id); });
        // Fifty milliseconds without a result shows the close is waiting on the held lock.
        EXPECT_EQ(closing.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        EXPECT_EQ(device_test::RecordingChannel::destroyed, destroyed);
    }
    // The guard is released at the end of the block above, so the close can now finish and remove
    // the channel and the device.
    EXPECT_EQ(closing.get(), STATUS_NOERROR);
    EXPECT_EQ(device_test::RecordingChannel::destroyed, destroyed + 1);
    EXPECT_TRUE(globals().devices.empty());
}

} // namespace
