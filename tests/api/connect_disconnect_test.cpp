// PassThruConnect's decisions (both ProtocolID lists, the factory, hardware, pins, ChannelIDs, the
// clean-up after a failed constructor) and PassThruDisconnect, against a simulated device.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "can_api_on_sim.h"
#include "passthru/device/channel_base.h"
#include "sim/firmware_model.h"

namespace {

using namespace api_test;
using vz::sim::ScriptedReply;

// Text of the refusal for a ProtocolID whose channel class is not built; no case in the table
// below expects it.
const std::string not_built = "PassThruConnect() is not available in this build yet";

class Connect : public CanApiOnSim {};

// Each ProtocolID of both lists, plus 0, either opens on the simulated device and is disconnected
// again, or is refused with one of two codes. ERR_NOT_SUPPORTED covers ProtocolIDs this library
// knows but does not serve; ERR_INVALID_PROTOCOL_ID covers the rest.
TEST_F(Connect, EveryProtocolIdOfBothListsAndOthers)
{
    // An empty Result is the expected success: the loop tests its code against STATUS_NOERROR.
    struct Case {
        uint32_t protocol;
        Result expected;
    };
    // The text names the ProtocolID as number and name: "2:J1850PWM" gives "Unknown or unsupported
    // protocol 2:J1850PWM".
    const auto unsupported = [](const char* named) {
        return Result{ERR_NOT_SUPPORTED, std::string("Unknown or unsupported protocol ") + named};
    };
    // Here the named ProtocolID comes first. 0 has no name, so it shows as "0:?protocol?".
    const auto invalid = [](const char* named) {
        return Result{ERR_INVALID_PROTOCOL_ID, std::string(named) + " is an invalid ProtocolID"};
    };
    const Result waits_for_its_class{ERR_NOT_SUPPORTED, not_built};
    const Case cases[] = {
        {J1850VPW, {}},
        {J1850PWM, unsupported("2:J1850PWM")},
        {ISO9141, {}},
        {ISO14230, {}},
        {CAN, {}},
        {ISO15765, {}},
        {SCI_A_ENGINE, unsupported("7:SCI_A_ENGINE")},
        {SCI_A_TRANS, unsupported("8:SCI_A_TRANS")},
        {SCI_B_ENGINE, unsupported("9:SCI_B_ENGINE")},
        {SCI_B_TRANS, unsupported("10:SCI_B_TRANS")},
        {J1850VPW_PS, {}},
        {J1850PWM_PS, unsupported("32769:J1850PWM_PS")},
        {ISO9141_PS, {}},
        {ISO14230_PS, {}},
        {CAN_PS, {}},
        {ISO15765_PS, {}},
        {SW_ISO15765_PS, unsupported("32775:SW_ISO15765_PS")},
        {SW_CAN_PS, unsupported("32776:SW_CAN_PS")},
        {GM_UART_PS, unsupported("32777:GM_UART_PS")},
        {UART_ECHO_BYTE_PS, {}},
        {J1708_PS, unsupported("32781:J1708_PS")},
        {VZ_CEC1_PS, unsupported("268435458:VZ_CEC1_PS")},
        {VZ_KW82_PS, unsupported("268435459:VZ_KW82_PS")},
        {J1939_PS, unsupported("32780:J1939_PS")},
        {VZ_LIN_PS, unsupported("268435456:VZ_LIN_PS")},
        {J2610_PS, invalid("32774:J2610_PS")},
        {HONDA_DIAGH_PS, invalid("32779:HONDA_DIAGH_PS")},
        {TP2_0_PS, invalid("32782:TP2_0_PS")},
        {TP1_6_PS, invalid("32785:TP1_6_PS")},
        {0, invalid("0:?protocol?")},
    };
    // One device serves all cases. Each success is disconnected before the next case, because a
    // second open CAN or CAN_PS channel would find its hardware busy (see
    // RefusedByTheHardwareItNeeds).
    const uint32_t device_id = open_device();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protocol);
        // untouched is a marker value. A refusal must overwrite it with 0, so a leftover marker
        // shows the ChannelID was never written.
        uint32_t channel_id = untouched;
        EXPECT_EQ(connect(device_id, c.protocol, channel_id), c.expected);
        if (c.expected.code == STATUS_NOERROR) {
            EXPECT_NE(find_channel(channel_id), nullptr);
            EXPECT_EQ(pass_thru_disconnect(channel_id), STATUS_NOERROR);
        } else {
            // Refused before a ChannelID was taken.
            EXPECT_EQ(channel_id, 0u);
        }
    }
    // Neither the library's ChannelID map nor the simulated firmware keeps anything from the loop.
    EXPECT_TRUE(globals().channels.empty());
    EXPECT_TRUE(devices[0].model().channels().empty());
}

// Checks run in a fixed order. An unknown DeviceID leaves *pChannelID unwritten. A null pointer is
// reported even with TP1_6_PS, which alone would give ERR_INVALID_PROTOCOL_ID. A broken connection
// refuses a CAN channel that would otherwise open.
TEST_F(Connect, HandleStateAndPointerComeFirst)
{
    uint32_t channel_id = untouched;
    EXPECT_EQ(connect(77, CAN, channel_id), (Result{ERR_INVALID_DEVICE_ID, "DeviceID 77 is invalid"}));
    EXPECT_EQ(channel_id, untouched);
    const uint32_t device_id = open_device();
    // Null pChannelID together with an invalid ProtocolID: the null check comes before the
    // ProtocolID check.
    EXPECT_EQ(result_of(pass_thru_connect(device_id, TP1_6_PS, 0, 500000, nullptr)),
              (Result{ERR_NULL_PARAMETER, "Parameter pChannelID cannot be NULL"}));
    // Marks the device's connection broken without touching the simulator, so only the library's
    // state decides the refusal.
    device_of(device_id).state.connection_broken();
    EXPECT_EQ(connect(device_id, CAN, channel_id), (Result{ERR_DEVICE_NOT_CONNECTED, "Device not connected or connection broken"}));
    EXPECT_EQ(channel_id, untouched);
}

// DeviceIDs and ChannelIDs come from one running sequence. A device at N yields channel N+1, and
// the next channel N+2.
TEST_F(Connect, TheChannelIdFollowsTheDeviceIdAndEntersTheMaps)
{
    add_second_board();
    const uint32_t device_id = open_device();
    uint32_t channel_id = 0;
    ASSERT_EQ(connect(device_id, CAN, channel_id, 0, 500000), Result{});
    // Nothing else took an id between the open and the connect, so the channel's id follows the
    // device's directly.
    EXPECT_EQ(channel_id, device_id + 1);
    EXPECT_EQ(last_error(), "No error in PassThruConnect()");
    cPassThruChannel* channel = find_channel(channel_id);
    ASSERT_NE(channel, nullptr);
    // The device routes address (1,5) to this channel, and the firmware model shows the open
    // channel there at 500000 baud on pins 6 and 14.
    EXPECT_EQ(device_of(device_id).channels.lookup(cValdraAddress{1, 5}), channel);
    const auto opened = devices[0].model().channel(cValdraAddress{1, 5});
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->baud_rate, 500000u);
    EXPECT_EQ(devices[0].model().pins().at(cValdraAddress{1, 5}), (vz::sim::PinPair{6, 14}));

    // A pin-selectable channel waits for its pins: in the ChannelID map, not under an address.
    uint32_t ps_id = 0;
    // Clears the recorded frames, so the check below proves that the CAN_PS connect sent nothing
    // to the device.
    devices[0].device->clear_frames_received();
    ASSERT_EQ(connect(device_id, CAN_PS, ps_id, 0, 83333), Result{});
    EXPECT_EQ(ps_id, channel_id + 1);
    // No pins chosen yet: the channel exists only in the ChannelID map until its pins are set.
    EXPECT_TRUE(find_channel(ps_id)->pins.none());
    EXPECT_TRUE(devices[0].device->frames_received().empty());
}

// Each case first prepares an open device, then tries the connect. The connect must be refused
// with the given code and text, and the caller's ChannelID set to 0.
TEST_F(Connect, RefusedByTheHardwareItNeeds)
{
    struct Case {
        const char* name;
        // first: runs on the freshly opened device before the connect under test. Some cases open
        // a channel here, others change the device's own fields.
        std::function<void(cPassThruDevice&)> first; // what the device has before the connect
        uint32_t protocol;
        Result expected;
    };
    const Case cases[] = {
        {"a second SAE channel", [&](cPassThruDevice&) {
             uint32_t id = 0;
             // globals().devices.begin() is this case's device, because the device of the previous
             // case is closed at the end of the loop.
             connect(globals().devices.begin()->first, CAN, id);
         },
         CAN, {ERR_CHANNEL_IN_USE, "There's already a 5:CAN channel open"}},
        {"a second CAN_PS: the one group is spoken for", [&](cPassThruDevice&) {
             uint32_t id = 0;
             connect(globals().devices.begin()->first, CAN_PS, id);
         },
         CAN_PS, {ERR_CHANNEL_IN_USE, "All 32772:CAN_PS hardware is busy. Close some channels then retry?"}},
        {"pins under programming voltage", [](cPassThruDevice& d) { d.voltage_pin = 14; }, CAN,
         {ERR_PIN_INVALID, "Somebody is already using these pins"}},
        {"no hardware", [](cPassThruDevice& d) { d.resources.clear(); }, CAN,
         {ERR_NOT_SUPPORTED, "There is no hardware present for 5:CAN"}},
        // ISO15765 and CAN share a group: with one board the CAN channel holds it.
        {"ISO15765 beside CAN on one board", [&](cPassThruDevice&) {
             uint32_t id = 0;
             connect(globals().devices.begin()->first, CAN, id);
         },
         ISO15765, {ERR_CHANNEL_IN_USE, "All 6:ISO15765 hardware is busy. Close some channels then retry?"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t device_id = open_device();
        c.first(device_of(device_id));
        uint32_t channel_id = untouched;
        EXPECT_EQ(connect(device_id, c.protocol, channel_id), c.expected);
        EXPECT_EQ(channel_id, 0u);
        // Closing here frees the device's channels and resources, so the next case starts from a
        // newly opened device.
        pass_thru_close(device_id);
    }
}

// With a second board, ISO15765 finds a free group and is refused only by CAN's pins 6 and 14:
// ERR_PIN_INVALID instead of ERR_CHANNEL_IN_USE.
TEST_F(Connect, ISO15765BesideCANOnTwoBoardsFindsThePinsTaken)
{
    add_second_board();
    const uint32_t device_id = open_device();
    uint32_t can_id = 0, iso_id = untouched;
    ASSERT_EQ(connect(device_id, CAN, can_id), Result{});
    EXPECT_EQ(connect(device_id, ISO15765, iso_id), (Result{ERR_PIN_INVALID, "Somebody is already using these pins"}));
}

// Each case fails inside the channel's construction. The ChannelID drawn from id_counter is still
// reported to the caller and never handed out again. The device's address map, the attached
// channels, and the firmware's channels and pins are all left empty.
TEST_F(Connect, AFailedConstructorLeavesNothingButTheUsedChannelId)
{
    const uint32_t device_id = open_device();
    auto& model = devices[0].model();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        uint32_t flags;
        uint32_t baud;
        Result expected;
        // requests: frames the device received during the attempt. Zero for a rate refused before
        // any command; three for refused pins, where the opened device channel is closed again;
        // one for a refused open.
        size_t requests; // what reached the device
    };
    const Case cases[] = {
        {"a refused rate", [] {}, 0, 500001, {ERR_INVALID_BAUDRATE, "Invalid baudrate 500001"}, 0},
        {"refused pins: the device channel is closed again",
         [&] { devices[0].script().next(wire::cSetPin, ScriptedReply{.status = wire::ePinConflict}); }, 0, 500000,
         {ERR_PIN_INVALID, "Pin 6:j1962_pin6, 14:j1962_pin14 in use by this device"}, 3},
        {"a refused open", [&] { devices[0].script().next(wire::cOpenChannel, ScriptedReply{.status = 2}); }, 0,
         500000, {ERR_FAILED, "Firmware error 2:eInvalidChannelId 'Waiting for Connect response'"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        devices[0].device->clear_frames_received();
        // id_counter holds the id the next allocation hands out, so a failed connect must have
        // reported exactly this value.
        const uint32_t before = globals().id_counter;
        uint32_t channel_id = untouched;
        EXPECT_EQ(connect(device_id, CAN, channel_id, c.flags, c.baud), c.expected);
        // The ChannelID was taken and stays used; nothing else of the attempt is left.
        EXPECT_EQ(channel_id, before);
        EXPECT_EQ(find_channel(channel_id), nullptr);
        EXPECT_EQ(device_of(device_id).channels.lookup(cValdraAddress{1, 5}), nullptr);
        EXPECT_TRUE(device_of(device_id).attached_channels().empty());
        EXPECT_TRUE(model.channels().empty());
        EXPECT_TRUE(model.pins().empty());
        EXPECT_EQ(devices[0].device->frames_received().size(), c.requests);
    }
    uint32_t channel_id = 0;
    // The counter has moved past every failed attempt, and the successful connect takes its
    // current value.
    const uint32_t next = globals().id_counter;
    EXPECT_EQ(connect(device_id, CAN, channel_id), Result{});
    EXPECT_EQ(channel_id, next);
}

// Every command a connect sends is answered by the device; each refusal reaches the host with its
// code and text, and the device is left with nothing open or switched on.
TEST_F(Connect, EachRefusedConnectCommandReachesTheHostAndLeavesNothingOpen)
{
    // Each case scripts a refusal for one command of one protocol's connect. The refusal must
    // reach the caller with a mapped code and text, and leave nothing in the library or the
    // firmware model.
    const uint32_t device_id = open_device();
    auto& model = devices[0].model();
    struct Case {
        const char* name;
        uint32_t protocol;
        uint32_t baud;
        uint16_t command;
        ScriptedReply reply;
        Result expected;
    };
    const ScriptedReply in_use{.status = wire::eChannelInUse, .text = "Channel already open"};
    const ScriptedReply pins_taken{.status = wire::ePinConflict};
    const ScriptedReply pins_unknown{.status = wire::ePinNotSupported};
    const ScriptedReply busy{.status = 9, .text = "busy"};
    // Firmware refusals of an open or a value surface as ERR_FAILED, with the status number, its
    // name and the device's text.
    const Result channel_in_use{ERR_FAILED, "Firmware error 20:eChannelInUse 'Channel already open'"};
    const Result can_pins_unknown{ERR_PIN_INVALID, "Pin 6:j1962_pin6, 14:j1962_pin14 not supported by this device"};
    const Result kline_pins_taken{ERR_PIN_INVALID, "Pin 7:j1962_pin7, 15:j1962_pin15 in use by this device"};
    // VPW uses a single pin; the second slot reads "0:unused".
    const Result vpw_pin_taken{ERR_PIN_INVALID, "Pin 2:j1962_pin2, 0:unused in use by this device"};
    const Result device_busy{ERR_FAILED, "Firmware error 9:eTimeout 'busy'"};
    const Case cases[] = {
        {"ISO 15765: its own resource", ISO15765, 500000, wire::cOpenChannel, in_use, channel_in_use},
        {"ISO 15765: its pins", ISO15765, 500000, wire::cSetPin, pins_unknown, can_pins_unknown},
        {"ISO 9141: its resource", ISO9141, 10400, wire::cOpenChannel, in_use, channel_in_use},
        {"ISO 9141: its pins", ISO9141, 10400, wire::cSetPin, pins_taken, kline_pins_taken},
        {"ISO 14230: P2_MAX", ISO14230, 10400, wire::cSetValue, busy, device_busy},
        {"J1850 VPW: its resource", J1850VPW, 10400, wire::cOpenChannel, in_use, channel_in_use},
        {"J1850 VPW: its pin", J1850VPW, 10400, wire::cSetPin, pins_taken, vpw_pin_taken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        devices[0].script().next(c.command, c.reply);
        uint32_t channel_id = 0;
        EXPECT_EQ(connect(device_id, c.protocol, channel_id, 0, c.baud), c.expected);
        EXPECT_EQ(find_channel(channel_id), nullptr);
        EXPECT_TRUE(device_of(device_id).attached_channels().empty());
        EXPECT_TRUE(model.channels().empty());
        EXPECT_TRUE(model.pins().empty());
        // Drops any scripted reply still queued, so the retry meets a device that accepts
        // everything.
        devices[0].script().clear();
        // Nothing of the refused attempt is in the way of the next.
        ASSERT_EQ(connect(device_id, c.protocol, channel_id, 0, c.baud), Result{});
        EXPECT_EQ(pass_thru_disconnect(channel_id), STATUS_NOERROR);
    }
}

class Disconnect : public CanApiOnSim {};

TEST_F(Disconnect, ClosesTheDeviceChannelAndForgetsTheChannelId)
{
    // An unknown ChannelID is refused before any channel exists.
    EXPECT_EQ(result_of(pass_thru_disconnect(77)), (Result{ERR_INVALID_CHANNEL_ID, "ChannelID 77 is invalid"}));
    const uint32_t channel_id = connected_can();
    const uint32_t device_id = globals().devices.begin()->first;
    ASSERT_EQ(result_of(pass_thru_disconnect(channel_id)), Result{});
    EXPECT_EQ(last_error(), "No error in PassThruDisconnect()");
    EXPECT_EQ(find_channel(channel_id), nullptr);
    EXPECT_EQ(device_of(device_id).channels.lookup(cValdraAddress{1, 5}), nullptr);
    EXPECT_TRUE(devices[0].model().channels().empty());
    // The ChannelID is forgotten, so a second disconnect of it is refused.
    EXPECT_EQ(result_of(pass_thru_disconnect(channel_id)).code, ERR_INVALID_CHANNEL_ID);

    // A pin-selectable channel without pins has nothing on the device to close.
    uint32_t ps_id = 0;
    // This CAN_PS channel has no pins, so it never opened a device channel, and its disconnect
    // sends no frame.
    ASSERT_EQ(connect(device_id, CAN_PS, ps_id), Result{});
    devices[0].device->clear_frames_received();
    EXPECT_EQ(result_of(pass_thru_disconnect(ps_id)), Result{});
    EXPECT_TRUE(devices[0].device->frames_received().empty());
    EXPECT_EQ(find_channel(ps_id), nullptr);
}

// While the connection is broken, the disconnect is refused and the channel stays in the map. Only
// PassThruClose removes it.
TEST_F(Disconnect, AChannelOfABrokenDeviceStaysUntilTheDeviceCloses)
{
    const uint32_t channel_id = connected_can();
    const uint32_t device_id = globals().devices.begin()->first;
    device_of(device_id).state.connection_broken();
    EXPECT_EQ(result_of(pass_thru_disconnect(channel_id)),
              (Result{ERR_DEVICE_NOT_CONNECTED, "Device not connected or connection broken"}));
    EXPECT_NE(find_channel(channel_id), nullptr);
    EXPECT_EQ(pass_thru_close(device_id), STATUS_NOERROR);
    EXPECT_EQ(find_channel(channel_id), nullptr);
}

// Whether the device refuses the close or stays silent, the channel leaves the library's maps. A
// silent device is also marked broken; a refusing one stays connected.
TEST_F(Disconnect, TheChannelGoesAlsoWhenTheDeviceDoesNotTakeTheClose)
{
    struct Case {
        const char* name;
        ScriptedReply close_reply;
        Result expected;
        bool device_breaks;
    };
    const Case cases[] = {
        {"the close refused", ScriptedReply{.status = 2, .text = "No channel open"},
         {ERR_FAILED, "Firmware error 2:eInvalidChannelId 'No channel open'"}, false},
        {"no answer: the device broke", ScriptedReply{.silent = true},
         {ERR_DEVICE_NOT_CONNECTED, "Device not connected or connection broken"}, true},
    };
    // Keeps the fixture's transaction time, so each case can restore it before connecting.
    const uint32_t transaction_ms = timing().transaction_ms;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The short bound only for the close that goes unanswered: an open under it could fail on a
        // loaded machine.
        timing().transaction_ms = transaction_ms;
        const uint32_t channel_id = connected_can();
        ASSERT_FALSE(globals().devices.empty());
        // rbegin gives the newest DeviceID, which is the device connected_can just opened, since
        // the previous case closed its own.
        const uint32_t device_id = globals().devices.rbegin()->first;
        devices[0].script().next(wire::cCloseChannel, c.close_reply);
        // A 100 ms bound makes the silent case end quickly instead of waiting a full transaction
        // time.
        timing().transaction_ms = 100;
        const Result got = result_of(pass_thru_disconnect(channel_id));
        EXPECT_EQ(got.code, c.expected.code) << got;
        if (!c.device_breaks) {
            // The full text is compared only when the refusal came from the device's reply.
            EXPECT_EQ(got, c.expected);
        }
        // The library let go of the channel without waiting on the device again.
        EXPECT_EQ(find_channel(channel_id), nullptr);
        EXPECT_EQ(device_of(device_id).channels.lookup(cValdraAddress{1, 5}), nullptr);
        EXPECT_EQ(device_of(device_id).state.connected(), !c.device_breaks);
        EXPECT_EQ(result_of(pass_thru_disconnect(channel_id)).code, ERR_INVALID_CHANNEL_ID);
        pass_thru_close(device_id);
    }
}

// The reader thread delivers to the channel and runs its callback while the channel is disconnected:
// the removal waits for the delivery, and nothing reaches the channel once Disconnect returned.
TEST_F(Disconnect, WaitsForADeliveryUnderWayWithTrafficAndACallback)
{
    const uint32_t channel_id = connected_can();
    // Lets the traffic's 0x7E8 frames through to the channel, so deliveries and callbacks run
    // continuously.
    ASSERT_EQ(pass_only(channel_id, 0x7E8), Result{});
    struct Calls {
        cPassThruChannel* channel = nullptr;
        std::atomic<int> count{0};
        std::atomic<bool> after_disconnect{false};
        std::atomic<bool> late{false};
    } calls;
    calls.channel = find_channel(channel_id);
    calls.channel->set_incoming_callback(
        [](void* data) {
            auto* c = static_cast<Calls*>(data);
            c->count.fetch_add(1);
            if (c->after_disconnect.load())
                c->late.store(true);
            // Emptying the queue makes the next frame call the callback again.
            static PASSTHRU_MSG taken[16];
            c->channel->messageBuf.data_obtain(taken, 16, 0);
        },
        &calls);
    std::atomic<bool> stop{false};
    std::thread traffic([&] {
        while (!stop.load())
            vehicle().transmit(vz::sim::can6_14, can_frame(0x7E8, {0x01}));
    });
    // Over 50 callbacks means the reader is busy delivering when the disconnect starts.
    ASSERT_TRUE(device_test::eventually([&] { return calls.count.load() > 50; }));
    EXPECT_EQ(result_of(pass_thru_disconnect(channel_id)), Result{});
    // Set only after the disconnect returns, so any callback from here on marks a late delivery.
    calls.after_disconnect.store(true);
    const size_t heard = vehicle().bus_log_size();
    // More frames went on the bus after the Disconnect, and none reached the destroyed channel.
    EXPECT_TRUE(device_test::eventually([&] { return vehicle().bus_log_size() > heard + 100; }));
    stop.store(true);
    traffic.join();
    EXPECT_FALSE(calls.late.load());
}

// A slow incoming-message callback with a backlog of frames for it: the device's answer to the close
// comes behind them. The close must not wait for deliveries nobody will see: it is answered within a
// transaction's time, and the device stays connected.
TEST_F(Disconnect, DropsThePendingDeliveriesOfTheClosingChannel)
{
    enum class Closing { disconnect, close };
    // Both ways of ending the channel are checked: a disconnect alone, and a close of the whole
    // device.
    for (const Closing closing : {Closing::disconnect, Closing::close}) {
        SCOPED_TRACE(closing == Closing::disconnect ? "disconnect" : "close");
        const uint32_t channel_id = connected_can();
        const uint32_t device_id = find_channel(channel_id)->device->device_id;
        ASSERT_EQ(pass_only(channel_id, 0x7E8), Result{});
        struct Calls {
            cPassThruChannel* channel = nullptr;
            std::atomic<int> count{0};
        } calls;
        calls.channel = find_channel(channel_id);
        calls.channel->set_incoming_callback(
            [](void* data) {
                auto* c = static_cast<Calls*>(data);
                c->count.fetch_add(1);
                // A host that works on each message before it reads the next.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                static PASSTHRU_MSG taken[16];
                c->channel->messageBuf.data_obtain(taken, 16, 0);
            },
            &calls);
        // Far more than a transaction's time of callbacks (500 ms / 5 ms).
        vehicle().transmit_repeated(vz::sim::can6_14, can_frame(0x7E8, {0x01}), 400);
        // The backlog is under way once the first callback has run.
        ASSERT_TRUE(device_test::eventually([&] { return calls.count.load() > 0; }));
        if (closing == Closing::disconnect) {
            EXPECT_EQ(result_of(pass_thru_disconnect(channel_id)), Result{});
            // The close's answer got through despite the queued frames, so the device was not
            // marked broken.
            EXPECT_TRUE(device_of(device_id).state.connected());
            EXPECT_EQ(pass_thru_close(device_id), STATUS_NOERROR);
        } else {
            device_test::LogCapture log;
            EXPECT_EQ(pass_thru_close(device_id), STATUS_NOERROR);
            // The close was answered, not given up after its wait.
            EXPECT_FALSE(log.contains("Error during close")) << log.text();
        }
        // Fewer than 400 callbacks: the closing dropped the pending deliveries instead of running
        // them all.
        EXPECT_LT(calls.count.load(), 400);
    }
}

} // namespace

namespace {

// K-line and VPW channels open at their own firmware addresses, at 10400 baud and on their pins.
// K-line channels also get value 71 set to 1; VPW gets no such value.
TEST_F(Connect, SerialChannelsOpenOnTheirResourcesAndKlineSetsP2MaxToOne)
{
    struct Case {
        uint32_t protocol;
        cValdraAddress at;
        vz::sim::PinPair pins;
        bool p2_max;
    };
    const Case cases[] = {
        {ISO9141, cValdraAddress{1, 3}, {7, 15}, true},
        {ISO14230, cValdraAddress{1, 4}, {7, 15}, true},
        {J1850VPW, cValdraAddress{1, 1}, {2, 0}, false},
    };
    // One device serves all three cases. Each channel is disconnected again, so the firmware ends
    // with no channels.
    const uint32_t device_id = open_device();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protocol);
        uint32_t channel_id = 0;
        ASSERT_EQ(connect(device_id, c.protocol, channel_id, 0, 10400), Result{});
        const auto opened = devices[0].model().channel(c.at);
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(opened->baud_rate, 10400u);
        EXPECT_EQ(devices[0].model().pins().at(c.at), c.pins);
        // count of 1 or 0 tells whether the connect set value 71 at all; for K-line its value is
        // then checked.
        EXPECT_EQ(opened->values.count(71), c.p2_max ? 1u : 0u);
        if (c.p2_max) {
            EXPECT_EQ(opened->values.at(71), 1u);
        }
        EXPECT_EQ(pass_thru_disconnect(channel_id), STATUS_NOERROR);
    }
    EXPECT_TRUE(devices[0].model().channels().empty());
}

} // namespace
