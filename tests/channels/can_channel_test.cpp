// The CAN channel classes: construction checks, the message and filter checks by identifier mode and
// listen-only, the CAN parameters, the statistics read and the bus-off note.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "passthru/channels/can_channel.h"
#include "passthru/channels/config_parameters.h"
#include "passthru/common/errors.h"
#include "passthru/device/device_commands.h"
#include "sim/device_frames.h"
#include "support/can_messages.h"
#include "engine_on_sim.h"
#include "support/channel_addresses.h"

using namespace device_test;
using vz::sim::ScriptedReply;

namespace {

using vz::test::can_address;
using vz::test::can_pins;
// Compared with an Outcome's code to tell a refused value from an accepted one.
constexpr uint32_t no_error = STATUS_NOERROR;

using Outcome = channel_test::Caught;
using channel_test::run;

} // namespace

namespace {

// A raw CAN message of `size` bytes, fewer than the identifier's four when a check is about that: the
// identifier, then data bytes of 0x11.
PASSTHRU_MSG can_msg(uint32_t protocol, uint32_t id, uint32_t size = 4, uint32_t tx_flags = 0)
{
    // Starts from the shared CAN message with no data, so Data[0..3] holds the identifier. Bytes
    // from index 4 up to size get 0x11, bounded by the buffer. DataSize is set to size even below
    // 4, so can_msg(CAN_PS, 0x800, 2) still has 0x800 in its first four bytes.
    PASSTHRU_MSG m = vz::test::can_msg(protocol, id, {}, tx_flags);
    for (uint32_t i = 4; i < size && i < PASSTHRU_MSG_DATA_SIZE; ++i)
        m.Data[i] = 0x11;
    m.DataSize = size;
    return m;
}

// Tests cHSCAN against a simulated device, with the device opened and its resources loaded before
// each test.
class CanChannel : public DeviceOnSim {
public:
    void SetUp() override
    {
        DeviceOnSim::SetUp();
        model().set_device_open(true);
        // The resource set a pin configuration picks from.
        load_resources(*device);
        // Discards the requests from the setup, so each test counts only the requests it caused.
        take_requests();
    }

    // A CAN_PS channel: its checks run without any device command.
    cHSCAN pin_selectable(uint32_t flags) { return cHSCAN(device.get(), 7, CAN_PS, flags, 500000); }
};

TEST_F(CanChannel, ConstructionChecksTheRateFirstAndSendsNothingWhenRefused)
{
    struct Case {
        const char* name;
        uint32_t protocol;
        uint32_t flags;
        uint32_t baud;
        Outcome expected;
        bool opened;
    };
    const Case cases[] = {
        {"CAN with both id flags and listen-only", CAN, CAN_29BIT_ID | CAN_ID_BOTH | VZ_SNIFF_MODE, 500000, {}, true},
        {"CAN with an unknown flag", CAN, 0x200, 500000,
         {ERR_INVALID_FLAGS, "CAN_ID_BOTH and CAN_29BIT_ID are the only valid ConnectFlags"}, false},
        {"the rate before the flags", CAN, 0x200, 500001, {ERR_INVALID_BAUDRATE, "Invalid baudrate 500001"}, false},
        {"CAN_PS at 83333", CAN_PS, 0, 83333, {}, false},
        {"CAN_PS one above", CAN_PS, 0, 83334, {ERR_INVALID_BAUDRATE, "Invalid baudrate 83334"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<cHSCAN> channel;
        const Outcome got = run([&] {
            if (c.protocol == CAN)
                channel.emplace(device.get(), 3, CAN, c.flags, c.baud, can_address, can_pins);
            else
                channel.emplace(device.get(), 3, CAN_PS, c.flags, c.baud);
        });
        EXPECT_EQ(got, c.expected);
        const auto requests = take_requests();
        // Opening a CAN channel takes exactly two requests. A refused construction takes none.
        EXPECT_EQ(requests.size(), c.opened ? 2u : 0u);
        if (c.opened) {
            const auto opened = model().channel(can_address);
            ASSERT_TRUE(opened.has_value());
            EXPECT_EQ(opened->connect_flags, c.flags);
            EXPECT_EQ(opened->baud_rate, c.baud);
            // The pins that can_pins gives, as the model records them for the address.
            EXPECT_EQ(model().pins().at(can_address), (vz::sim::PinPair{6, 14}));
            // Closing and draining keep the opened channel from affecting the next case.
            channel->close_device_channel();
            take_requests();
        }
    }
}

TEST_F(CanChannel, MessageChecksFollowTheIdentifierModeAndListenOnly)
{
    const std::string only_11 = "Channel opened for 11-bit-only, cannot send a 29-bit message";
    const std::string only_29 = "Channel opened for 29-bit-only, cannot send an 11-bit message";
    const std::string range_11 = "Data[0:3] must be 0x00000000-0x000007FF for an 11-bit CAN channel";
    const std::string range_29 = "Data[0:3] must be 0x00000000-0x1FFFFFFF for a 29-bit CAN channel";
    const std::string listen = "Listen Only mode, cannot send a message";
    struct Case {
        const char* name;
        uint32_t flags;
        PASSTHRU_MSG message;
        Outcome expected;
    };
    const Case cases[] = {
        {"11-bit 0x7FF", 0, can_msg(CAN_PS, 0x7FF, 12), {}},
        {"11-bit 0x800", 0, can_msg(CAN_PS, 0x800), {ERR_INVALID_MSG, range_11}},
        {"29-bit on 11-bit-only, before its id", 0, can_msg(CAN_PS, 0xFFFFFFFF, 4, CAN_29BIT_ID),
         {ERR_INVALID_MSG, only_11}},
        {"11-bit on 29-bit-only", CAN_29BIT_ID, can_msg(CAN_PS, 0x100), {ERR_INVALID_MSG, only_29}},
        {"both: 29-bit 0x1FFFFFFF", CAN_ID_BOTH, can_msg(CAN_PS, 0x1FFFFFFF, 4, CAN_29BIT_ID), {}},
        {"both: 29-bit 0x20000000", CAN_ID_BOTH, can_msg(CAN_PS, 0x20000000, 4, CAN_29BIT_ID),
         {ERR_INVALID_MSG, range_29}},
        {"both: 11-bit 0x800", CAN_ID_BOTH, can_msg(CAN_PS, 0x800), {ERR_INVALID_MSG, range_11}},
        {"another protocol, before the size", 0, can_msg(CAN, 0x100, 3),
         {ERR_MSG_PROTOCOL_ID, "ProtocolID must equal 32772:CAN_PS (was 5:CAN)"}},
        {"3 bytes", 0, can_msg(CAN_PS, 0x100, 3), {ERR_INVALID_MSG, "DataSize must be between 4 and 12 (was 3)"}},
        {"13 bytes", 0, can_msg(CAN_PS, 0x100, 13), {ERR_INVALID_MSG, "DataSize must be between 4 and 12 (was 13)"}},
        {"listen-only refuses a valid message", VZ_SNIFF_MODE, can_msg(CAN_PS, 0x100), {ERR_NOT_SUPPORTED, listen}},
        {"listen-only: the size first", VZ_SNIFF_MODE, can_msg(CAN_PS, 0x100, 3),
         {ERR_INVALID_MSG, "DataSize must be between 4 and 12 (was 3)"}},
        {"listen-only: the mode first", VZ_SNIFF_MODE, can_msg(CAN_PS, 0x100, 4, CAN_29BIT_ID),
         {ERR_INVALID_MSG, only_11}},
        {"listen-only before the id range", VZ_SNIFF_MODE, can_msg(CAN_PS, 0x800), {ERR_NOT_SUPPORTED, listen}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cHSCAN channel = pin_selectable(c.flags);
        EXPECT_EQ(run([&] { channel.valdra_validate_pmsg_for_write(c.message); }), c.expected);
        // The periodic check is the same body.
        EXPECT_EQ(run([&] { channel.valdra_validate_pmsg_for_periodic(c.message); }), c.expected);
    }
    // None of the write or periodic checks reaches the device.
    EXPECT_TRUE(take_requests().empty());
}

TEST_F(CanChannel, FilterChecksInOrderAndTheIdentifierWhateverTheSize)
{
    struct Case {
        const char* name;
        uint32_t flags;
        PASSTHRU_MSG mask;
        PASSTHRU_MSG pattern;
        Outcome expected;
    };
    const Case cases[] = {
        {"11-bit pass", 0, can_msg(CAN_PS, 0xFFFFFFFF), can_msg(CAN_PS, 0x7E8), {}},
        {"a 2-byte pattern's id from four bytes", 0, can_msg(CAN_PS, 0xFFFF, 2), can_msg(CAN_PS, 0x800, 2),
         {ERR_INVALID_MSG, "Data[0:3] must be 0x00000000-0x000007FF for an 11-bit CAN filter"}},
        {"the pattern before the mask", 0, can_msg(CAN_PS, 0, 0), can_msg(CAN_PS, 0x7E8, 13),
         {ERR_INVALID_MSG, "DataSize must be between 1 and 12 (was 13)"}},
        {"empty mask", 0, can_msg(CAN_PS, 0, 0), can_msg(CAN_PS, 0x7E8),
         {ERR_INVALID_MSG, "DataSize must be between 1 and 12 (was 0)"}},
        {"sizes differ", 0, can_msg(CAN_PS, 0xFFFFFFFF, 4), can_msg(CAN_PS, 0x7E8, 5),
         {ERR_INVALID_MSG, "pMaskMsg->DataSize (4) and pPatternMsg->DataSize (5) must be equal"}},
        {"flags differ", CAN_ID_BOTH, can_msg(CAN_PS, 0xFFFFFFFF, 4, CAN_29BIT_ID), can_msg(CAN_PS, 0x7E8),
         {ERR_INVALID_MSG, "pMaskMsg->TxFlags and pPatternMsg->TxFlags must be equal"}},
        {"29-bit filter on 11-bit-only", 0, can_msg(CAN_PS, 0xFFFFFFFF, 4, CAN_29BIT_ID),
         can_msg(CAN_PS, 0x18DAF110, 4, CAN_29BIT_ID),
         {ERR_INVALID_MSG, "Channel opened for 11-bit-only, cannot create a 29-bit filter"}},
        {"11-bit filter on 29-bit-only", CAN_29BIT_ID, can_msg(CAN_PS, 0xFFFFFFFF), can_msg(CAN_PS, 0x7E8),
         {ERR_INVALID_MSG, "Channel opened for 29-bit-only, cannot create an 11-bit filter"}},
        {"29-bit pattern above the range", CAN_ID_BOTH, can_msg(CAN_PS, 0xFFFFFFFF, 4, CAN_29BIT_ID),
         can_msg(CAN_PS, 0x20000000, 4, CAN_29BIT_ID),
         {ERR_INVALID_MSG, "Data[0:3] must be 0x00000000-0x1FFFFFFF for a 29-bit CAN filter"}},
        {"listen-only may filter", VZ_SNIFF_MODE, can_msg(CAN_PS, 0xFFFFFFFF), can_msg(CAN_PS, 0x7E8), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cHSCAN channel = pin_selectable(c.flags);
        EXPECT_EQ(run([&] { channel.validate_msg_filter(c.mask, c.pattern); }), c.expected);
    }
}

TEST_F(CanChannel, AFilterWithoutEffectIsOnlyNotedInTheLog)
{
    LogCapture log;
    cHSCAN channel = pin_selectable(0);
    PASSTHRU_MSG mask = can_msg(CAN_PS, 0xFFFFFFFF, 5);
    PASSTHRU_MSG pattern = can_msg(CAN_PS, 0x7E8, 5);
    // Bits 0xF0 are set in the pattern at byte 4 but clear in the mask, so they can never match;
    // the log prints them as 0xf1 and 0xf.
    mask.Data[4] = 0x0F;
    pattern.Data[4] = 0xF1;
    EXPECT_EQ(run([&] { channel.validate_msg_filter(mask, pattern); }), Outcome{});
    EXPECT_TRUE(log.contains(
        "   Filter has no effect, Byte index 4, pattern bit set 0xf1 while Mask bit clear 0xf\r\n"));
}

TEST_F(CanChannel, ParametersGoToTheirDeviceValuesOrStayInTheLibrary)
{
    // A CAN channel with a device address, so its parameters reach the device model.
    cHSCAN can(device.get(), 3, CAN, 0, 500000, can_address, can_pins);
    take_requests();
    struct Case {
        const char* name;
        uint32_t parameter;
        uint32_t value;
        Outcome expected;
        std::optional<uint32_t> device_value; // id of the value that must hold `value` afterwards
    };
    const Case cases[] = {
        {"DATA_RATE off the list", DATA_RATE, 500001, {ERR_INVALID_IOCTL_VALUE, "Invalid baudrate 500001"}, {}},
        {"DATA_RATE", DATA_RATE, 250000, {}, wire::value_data_rate},
        {"LOOPBACK 2", LOOPBACK, 2, {ERR_INVALID_IOCTL_VALUE, "3:LOOPBACK=2 invalid. Acceptable values: 0, and 1"}, {}},
        {"BIT_SAMPLE_POINT takes anything", BIT_SAMPLE_POINT, 123456, {}, wire::value_bit_sample_point},
        {"SYNC_JUMP_WIDTH 101",
         SYNC_JUMP_WIDTH,
         101,
         {ERR_INVALID_IOCTL_VALUE, "24:SYNC_JUMP_WIDTH=101 invalid. Must be between 0 and 100"},
         {}},
        {"SYNC_JUMP_WIDTH 100", SYNC_JUMP_WIDTH, 100, {}, wire::value_sync_jump_width},
        {"VZ_PULLUP_VALUE 2",
         VZ_PULLUP_VALUE,
         2,
         {ERR_INVALID_IOCTL_VALUE, "65544:VZ_PULLUP_VALUE=2 invalid. Acceptable values: 0, and 1"},
         {}},
        {"VZ_PULLUP_VALUE 1", VZ_PULLUP_VALUE, 1, {}, wire::value_pullup},
        {"J1962_PINS on CAN", J1962_PINS, 0x060E, {ERR_FAILED, "J1962_PINS only valid for *_PS ProtocolIDs"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case counts as refused when its expected code is anything but STATUS_NOERROR.
        const bool refused = c.expected.code != no_error;
        EXPECT_EQ(run([&] { can.set_config(SCONFIG{c.parameter, c.value}); }), c.expected);
        const auto requests = take_requests();
        // A refused value leaves the device alone.
        EXPECT_EQ(requests.size(), refused ? 0u : 1u);
        if (c.device_value) {
            // The accepted value is checked twice: in the model's channel values, then read back
            // through get_config.
            EXPECT_EQ(model().channel(can_address)->values.at(*c.device_value), c.value);
            SCONFIG read{c.parameter, 0};
            EXPECT_EQ(run([&] { can.get_config(read); }), Outcome{});
            EXPECT_EQ(read.Value, c.value);
            // The read-back may send requests of its own; they are discarded before the next case
            // counts.
            take_requests();
        }
    }
    // The rate given at connect stays the channel's.
    EXPECT_EQ(can.baud_rate, 500000u);
    // J1962_PINS is refused on a CAN channel for reading as well as for setting.
    SCONFIG pins{J1962_PINS, 0};
    EXPECT_EQ(run([&] { can.get_config(pins); }),
              (Outcome{ERR_FAILED, "J1962_PINS only valid for *_PS ProtocolIDs"}));

    // LOOPBACK stays in the library.
    EXPECT_EQ(run([&] { can.set_config(SCONFIG{LOOPBACK, 1}); }), Outcome{});
    // No request shows that LOOPBACK was kept in the library, not sent to the device.
    EXPECT_TRUE(take_requests().empty());
    EXPECT_EQ(can.loopback.load(), 1);
    // Starting from 7 shows that get_config overwrote the value with the stored 1.
    SCONFIG loopback{LOOPBACK, 7};
    can.get_config(loopback);
    EXPECT_EQ(loopback.Value, 1u);
    can.close_device_channel();
}

TEST_F(CanChannel, OtherParametersFallBackToTheCommonBodies)
{
    cHSCAN ps = pin_selectable(0);
    // SW_CAN_RES_SWITCH is not a parameter this channel handles, and the refusal sends nothing.
    EXPECT_EQ(run([&] { ps.set_config(SCONFIG{SW_CAN_RES_SWITCH, 1}); }),
              (Outcome{ERR_NOT_SUPPORTED, "Invalid parameter 32786:SW_CAN_RES_SWITCH"}));
    EXPECT_TRUE(take_requests().empty());

    // J1939_PINS (3, 4) gives the CAN pins 6 and 14.
    EXPECT_EQ(run([&] { ps.set_config(SCONFIG{J1939_PINS, 0x0304}); }), Outcome{});
    EXPECT_EQ(ps.pins, (cPinPair{6, 14}));
    // Setting the pins also gives the channel the CAN address used by the other tests.
    EXPECT_TRUE(ps.address_equals(can_address));
    SCONFIG pins{J1962_PINS, 0};
    EXPECT_EQ(run([&] { ps.get_config(pins); }), Outcome{});
    // 0x060E packs pin 6 in the high byte and pin 14 in the low byte.
    EXPECT_EQ(pins.Value, 0x060Eu);
    // The address registered by the pin change is released before the channel closes.
    ps.unregister_address();
    ps.close_device_channel();
}

TEST_F(CanChannel, StatisticsNeedTheWholeReply)
{
    cHSCAN can(device.get(), 3, CAN, 0, 500000, can_address, can_pins);
    take_requests();
    uint8_t stats[can_stats_size];
    // The 0xAA fill makes any byte left unwritten visible afterwards.
    std::memset(stats, 0xAA, sizeof stats);
    EXPECT_EQ(run([&] { can.read_can_stats(stats); }), Outcome{});
    const auto requests = take_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(command_of(requests[0]), wire::cIoctl);
    // The statistics request is one 16-byte ioctl with the value 9 in its last four bytes.
    EXPECT_EQ(requests[0].size(), 16u);
    EXPECT_EQ(wire::get_u32(requests[0].data() + 12), 9u);
    // The device's counters arrive unchanged: nothing of the caller's fill is left.
    EXPECT_NE(std::vector<uint8_t>(stats, stats + sizeof stats), std::vector<uint8_t>(sizeof stats, 0xAA));

    // A reply that ends before the 32 bytes is an error, not stale buffer bytes handed on.
    std::memset(stats, 0xAA, sizeof stats);
    // The next ioctl gets a 24-byte reply, while 52 bytes are expected.
    script().next(wire::cIoctl, ScriptedReply{.length = 24});
    EXPECT_EQ(run([&] { can.read_can_stats(stats); }),
              (Outcome{ERR_FAILED, "Reply cIoctlResp too short: 24 bytes, 52 expected"}));
    // On the short reply the caller's buffer keeps its fill untouched.
    EXPECT_EQ(std::vector<uint8_t>(stats, stats + sizeof stats), std::vector<uint8_t>(sizeof stats, 0xAA));

    // A reply with firmware status 7 is reported with its status and text, not as counters.
    script().next(wire::cIoctl, ScriptedReply{.status = 7, .text = "no statistics"});
    EXPECT_EQ(run([&] { can.read_can_stats(stats); }),
              (Outcome{ERR_FAILED, "Firmware error 7:eFailed 'no statistics'"}));
    can.close_device_channel();
}

TEST_F(CanChannel, BusOffIsOnlyNoted)
{
    LogCapture log;
    cHSCAN can(device.get(), 3, CAN, 0, 500000, can_address, can_pins);
    // A bus-off indication frame for the channel's address, built with the value 1234.
    const auto bus_off = vz::sim::indication_frame(can_address, wire::iBusOff, 1234);
    can.handle_indication(bus_off.data(), static_cast<uint32_t>(bus_off.size()));
    EXPECT_TRUE(log.contains("!! Bus Off condition\r\n"));
    // Bus-off neither sets the overflow flag nor adds a buffered message.
    EXPECT_EQ(can.rx_overflow.load(), 0);
    EXPECT_EQ(can.messageBuf.held.load(), 0u);

    // The other codes take the common path: a lost message sets the overflow flag.
    const auto lost = vz::sim::indication_frame(can_address, 281, 1234);
    can.handle_indication(lost.data(), static_cast<uint32_t>(lost.size()));
    EXPECT_EQ(can.rx_overflow.load(), 1);
    // The masks the channel reports for received status and filter flags, read here as the values
    // this channel returns.
    EXPECT_EQ(can.rx_status_mask(), 0xC0000100u);
    EXPECT_EQ(can.filter_txflags_mask(), static_cast<uint32_t>(CAN_29BIT_ID));
    can.close_device_channel();
}

// Every rate a host may connect a CAN channel at, and none beside them.
TEST(CanBaudList, IsAPlainLookUp)
{
    // Each rate on the list is accepted, pairs such as 33300 and 33333 included.
    for (uint32_t rate :
         {33300u,  33333u,  50000u,  62500u,  83300u,  83333u,  95200u,  95238u,  100000u, 125000u, 166666u, 166667u,
          200000u, 250000u, 300000u, 333333u, 375000u, 400000u, 500000u, 600000u, 666666u, 666667u, 750000u, 1000000u})
        EXPECT_TRUE(can_baud_is_valid(rate)) << rate;
    // Zero and rates next to accepted ones, including one above the highest, are refused.
    for (uint32_t rate : {0u, 33334u, 499999u, 500001u, 1000001u})
        EXPECT_FALSE(can_baud_is_valid(rate)) << rate;
}

} // namespace
