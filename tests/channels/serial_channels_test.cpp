// The J1850 VPW and echo-byte UART channels: construction, message checks, delivery by receive status
// and sniff mode, and the echo-byte start-up exchange with its acknowledge loop.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "passthru/channels/kline_channel.h"
#include "passthru/channels/transmit_engine.h"
#include "passthru/channels/uart_echo_byte_channel.h"
#include "passthru/channels/vpw_channel.h"
#include "passthru/common/errors.h"
#include "passthru/common/timing.h"
#include "passthru/device/device.h"
#include "sim/device_frames.h"
#include "sim/serial_units.h"
#include "engine_on_sim.h"

using namespace device_test;
using vz::sim::AttachedSerialUnit;
using vz::sim::ScriptedReply;
using vz::sim::SerialUnitKind;

namespace {

using Outcome = channel_test::Caught;
using channel_test::message_of;
using channel_test::run;
using channel_test::take_one;

// Device address given to deliver() for every test; the echo-byte tests use it too, since only the
// frame's body reaches the channel.
constexpr cValdraAddress vpw_address{1, 1};
// Address the echo-byte fixture attaches its channel to, where ecu_sends() aims its blocks, and
// under which the model's filters are looked up.
constexpr cValdraAddress ueb_address{1, 13};

void deliver(cPassThruChannel& channel, uint32_t status, std::vector<uint8_t> data)
{
    // The receive status travels inside the simulated inbound frame, so each call can test a
    // different status against the channel's sniff mode.
    const Frame frame = vz::sim::inbound_data_frame(vpw_address, vz::sim::InboundData{.rx_status = status, .data = data});
    // Only what follows the frame's first 12 bytes is handed over, so the channel parses the body
    // alone and nothing in those 12 bytes is checked on this path.
    channel.handle_inbound_data(frame.data() + 12, static_cast<uint32_t>(frame.size() - 12));
}

ScriptedReply five_baud_reply(int32_t status, std::vector<uint8_t> bytes)
{
    // The reply's length is 24 plus the byte count; for {0x33, 0x55, 0x8F} that is 27, with 3
    // written at offset 20 and the bytes at offsets 24 to 26.
    ScriptedReply reply{.status = status, .length = 24 + bytes.size()};
    reply.bytes.emplace_back(20, static_cast<uint8_t>(bytes.size()));
    for (size_t i = 0; i < bytes.size(); ++i)
        reply.bytes.emplace_back(24 + i, bytes[i]);
    return reply;
}

class SerialChannels : public DeviceOnSim {
public:
    void SetUp() override
    {
        DeviceOnSim::SetUp();
        // The simulated model must count the device as open before any channel is built on it.
        model().set_device_open(true);
        // Drains the requests made during set-up, so later counts, such as the empty log after
        // construction or the two requests of the full constructor, see only the test's own
        // traffic.
        take_requests();
    }
};

TEST_F(SerialChannels, VpwConnectsAtItsRatesWithSniffModeAsTheOnlyFlag)
{
    // The short constructor takes no address, so these four constructions send nothing; 10400 and
    // 41600 are accepted, and 4 is refused.
    EXPECT_EQ(run([&] { cJ1850VPW(device.get(), 3, J1850VPW_PS, 0, 10400); }), Outcome{});
    EXPECT_EQ(run([&] { cJ1850VPW(device.get(), 3, J1850VPW_PS, VZ_SNIFF_MODE, 41600); }), Outcome{});
    EXPECT_EQ(run([&] { cJ1850VPW(device.get(), 3, J1850VPW_PS, 0x200, 10400); }),
              (Outcome{ERR_INVALID_FLAGS, "SNIFF_MODE is the only valid ConnectFlag"}));
    EXPECT_EQ(run([&] { cJ1850VPW(device.get(), 3, J1850VPW_PS, 0, 4); }),
              (Outcome{ERR_INVALID_BAUDRATE, "Invalid baudrate 4"}));
    EXPECT_TRUE(take_requests().empty());
    {
        // The constructor with an address and a pin pair sends exactly two requests, which the
        // next line counts.
        cJ1850VPW fixed(device.get(), 3, J1850VPW, 0, 10400, vpw_address, cPinPair{2, 0});
        EXPECT_EQ(take_requests().size(), 2u) << "open and pins, nothing else";
        // J1850VPW is the fixed-pin protocol, so changing J1962_PINS is refused here even though
        // the same setting exists for J1850VPW_PS.
        EXPECT_EQ(run([&] { fixed.set_config({.Parameter = J1962_PINS, .Value = 0x0200}); }),
                  (Outcome{ERR_FAILED, "J1962_PINS only valid for *_PS ProtocolIDs"}));
        SCONFIG node{.Parameter = NODE_ADDRESS, .Value = 0};
        EXPECT_EQ(run([&] { fixed.get_config(node); }).code, static_cast<uint32_t>(ERR_NOT_SUPPORTED));
        // A write accepts the full 4128-byte buffer, while a periodic message is bounded at 12
        // bytes.
        EXPECT_EQ(run([&] { fixed.valdra_validate_pmsg_for_write(message_of(J1850VPW, std::vector<uint8_t>(4128))); }),
                  Outcome{});
        EXPECT_EQ(run([&] { fixed.valdra_validate_pmsg_for_periodic(message_of(J1850VPW, std::vector<uint8_t>(13))); }),
                  (Outcome{ERR_INVALID_MSG, "DataSize must be between 1 and 12 (was 13)"}));
        // Closes the device side before the object leaves scope.
        fixed.close_device_channel();
    }
}

TEST_F(SerialChannels, VpwDeliversOtherStatusesOnlyInSniffMode)
{
    cJ1850VPW plain(device.get(), 3, J1850VPW_PS, 0, 10400);
    cJ1850VPW sniffing(device.get(), 4, J1850VPW_PS, VZ_SNIFF_MODE, 10400);
    // Both channels get the same three inputs, so the only difference in what they keep is sniff
    // mode.
    for (cJ1850VPW* channel : {&plain, &sniffing}) {
        deliver(*channel, 0, {0x48, 0x6B, 0x10, 0x41, 0x00});
        deliver(*channel, 0x2, {0x48, 0x6B, 0x10});
        // Unlike deliver(), the indication is passed whole, header included.
        const Frame brk = vz::sim::indication_frame(vpw_address, 264, 9);
        channel->handle_indication(brk.data(), static_cast<uint32_t>(brk.size()));
    }
    // The plain channel keeps only the status-0 message and the break, in arrival order; the
    // status-0x2 message was dropped.
    const std::optional<PASSTHRU_MSG> first = take_one(plain);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->DataSize, 5u);
    EXPECT_EQ(first->RxStatus, 0u);
    const std::optional<PASSTHRU_MSG> plain_break = take_one(plain);
    ASSERT_TRUE(plain_break.has_value()) << "the break reaches a channel without sniff mode too";
    EXPECT_EQ(plain_break->RxStatus, static_cast<uint32_t>(RX_BREAK));
    EXPECT_FALSE(take_one(plain).has_value());

    // The sniffing channel keeps all three inputs in order: the status-0 message, the one with
    // status 0x2, then the break.
    ASSERT_TRUE(take_one(sniffing).has_value());
    const std::optional<PASSTHRU_MSG> with_status = take_one(sniffing);
    ASSERT_TRUE(with_status.has_value());
    EXPECT_EQ(with_status->RxStatus, 0x2u);
    EXPECT_EQ(take_one(sniffing)->RxStatus, static_cast<uint32_t>(RX_BREAK));
}

TEST_F(SerialChannels, EchoByteChecksAndReceive)
{
    // With this protocol a ConnectFlags value of 0x200 is accepted and 0x100 is refused.
    EXPECT_EQ(run([&] { cUartEchoByte(device.get(), 3, UART_ECHO_BYTE_PS, 0x200, 10400); }), Outcome{});
    EXPECT_EQ(run([&] { cUartEchoByte(device.get(), 3, UART_ECHO_BYTE_PS, 0x100, 10400); }),
              (Outcome{ERR_INVALID_FLAGS, "No ConnectFlags are valid here"}));
    cUartEchoByte channel(device.get(), 3, UART_ECHO_BYTE_PS, 0, 10400);
    // Only the error code is checked; a 3-byte write and a 257-byte write both fail validation.
    EXPECT_EQ(run([&] { channel.valdra_validate_pmsg_for_write(message_of(UART_ECHO_BYTE_PS, {1, 2, 3})); }).code,
              static_cast<uint32_t>(ERR_INVALID_MSG));
    EXPECT_EQ(run([&] { channel.valdra_validate_pmsg_for_write(message_of(UART_ECHO_BYTE_PS, std::vector<uint8_t>(257))); }).code,
              static_cast<uint32_t>(ERR_INVALID_MSG));
    EXPECT_EQ(run([&] { channel.valdra_validate_pmsg_for_periodic(message_of(UART_ECHO_BYTE_PS, {1, 2, 3, 4})); }),
              (Outcome{ERR_NOT_SUPPORTED, "PassThruStartPeriodics not supported for Uart Echo Byte."}));
    // The same status is dropped without sniff mode and kept, unchanged, with it.
    deliver(channel, 0x40000000, {1, 2, 3, 4});
    EXPECT_FALSE(take_one(channel).has_value());
    cUartEchoByte sniffing(device.get(), 4, UART_ECHO_BYTE_PS, VZ_SNIFF_MODE, 10400);
    deliver(sniffing, 0x40000000, {1, 2, 3, 4});
    const std::optional<PASSTHRU_MSG> got = take_one(sniffing);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->RxStatus, 0x40000000u);
}

class EchoByteInit : public SerialChannels {
public:
    void SetUp() override
    {
        SerialChannels::SetUp();
        // The channel lives in an optional so that it is built after the base set-up and destroyed
        // before the device is torn down.
        channel.emplace(device.get(), 3, UART_ECHO_BYTE_PS, 0, 10400);
        channel->attach_device_channel(ueb_address, cPinPair{7, 0});
        // Drops the attach requests, so acknowledges() later returns only the writes made by the
        // start-up exchange.
        take_requests();
    }
    void TearDown() override
    {
        // The device's map must not keep a channel that is gone.
        channel->unregister_address();
        // Reset before DeviceOnSim::TearDown, because the channel holds the device pointer it was
        // built with.
        channel.reset();
        DeviceOnSim::TearDown();
    }

    // A block of the control unit, sent by the device before the initialisation asks for it.
    void ecu_sends(std::vector<uint8_t> data)
    {
        // The block is queued before five_baud_init runs, so the acknowledge loop finds it already
        // waiting; the test stops if the simulator refuses it.
        ASSERT_TRUE(firmware->send_unsolicited(vz::sim::inbound_data_frame(ueb_address, vz::sim::InboundData{.data = data})));
    }

    Outcome init(std::vector<uint8_t>& key_bytes)
    {
        // Scripts the next ioctl answer with status 0 and six bytes; the key bytes expected
        // afterwards are the third and fourth.
        script().next(wire::cIoctl, five_baud_reply(0, {0x33, 0x55, 0x8F, 0xE9, 0x16, 0xCC}));
        uint8_t bytes[2] = {};
        SBYTE_ARRAY out{.NumOfBytes = 2, .BytePtr = bytes};
        // out offers room for two bytes; the call lowers NumOfBytes to the number it filled, so
        // key_bytes can end up shorter than 2.
        const Outcome got = run([&] { channel->five_baud_init(0x33, out); });
        key_bytes.assign(bytes, bytes + out.NumOfBytes);
        return got;
    }

    // The acknowledge blocks the library wrote.
    std::vector<std::vector<uint8_t>> acknowledges()
    {
        std::vector<std::vector<uint8_t>> written;
        // take_requests() empties the log, so a second call returns only writes made after the
        // first.
        for (const Frame& f : take_requests()) {
            if (command_of(f) == wire::cOutboundData)
                written.emplace_back(f.begin() + 24, f.begin() + 24 + wire::get_u16(f.data() + 20));
        }
        return written;
    }

    std::optional<cUartEchoByte> channel;
};

TEST_F(EchoByteInit, AcknowledgesBlocksUntilTheControlUnitAcknowledges)
{
    ecu_sends({0x0F, 0x01, 0xF6, 0x03});
    ecu_sends({0x03, 0x02, 0x09, 0x03});
    std::vector<uint8_t> key_bytes;
    EXPECT_EQ(init(key_bytes), Outcome{});
    // 0x8F becomes 0x0F and 0xE9 becomes 0x69: the top bit of each key byte is cleared.
    EXPECT_EQ(key_bytes, (std::vector<uint8_t>{0x0F, 0x69})) << "parity bits cleared";
    // Only the first block was answered; the second counts as the control unit's acknowledge and
    // ends the loop, so it gets no reply.
    EXPECT_EQ(acknowledges(), (std::vector<std::vector<uint8_t>>{{0x03, 0x02, 0x09, 0x03}}));
    EXPECT_FALSE(take_one(*channel).has_value()) << "the loop took the control unit's blocks";
    EXPECT_TRUE(model().channel(ueb_address)->pass_filters.empty()) << "the start-up filter is gone";
}

TEST_F(EchoByteInit, OneKeyByteKeepsItsParityBitBothLoseIt)
{
    uint8_t bytes[2] = {};
    SBYTE_ARRAY out{.NumOfBytes = 2, .BytePtr = bytes};
    // Status 521 with only three bytes leaves a single key byte, which is returned unmasked as
    // 0x8F.
    script().next(wire::cIoctl, five_baud_reply(521, {0x33, 0x55, 0x8F}));
    EXPECT_EQ(run([&] { channel->five_baud_init(0x33, out); }), (Outcome{ERR_FAILED, "Only got 1 byte of the keyword"}));
    EXPECT_EQ(out.NumOfBytes, 1u);
    EXPECT_EQ(bytes[0], 0x8F);
    EXPECT_TRUE(model().channel(ueb_address)->pass_filters.empty()) << "a reply came: the filter goes";

    ecu_sends({0x03, 0x01, 0x09, 0x03});
    // The failed call left NumOfBytes at 1, so the room is restored before the next init.
    out.NumOfBytes = 2;
    script().next(wire::cIoctl, five_baud_reply(0, {0x33, 0x55, 0x8F, 0xE9}));
    EXPECT_EQ(run([&] { channel->five_baud_init(0x33, out); }), Outcome{});
    EXPECT_EQ(out.NumOfBytes, 2u);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 2), (std::vector<uint8_t>{0x0F, 0x69}));

    // No reply at all: the temporary filter stays, as the device may still hold it.
    script().next(wire::cIoctl, ScriptedReply{.silent = true});
    // The transaction wait is cut to 100 ms so the silent ioctl fails quickly, then it is restored
    // for later tests.
    const uint32_t wait = timing().transaction_ms;
    timing().transaction_ms = 100;
    EXPECT_NE(run([&] { channel->five_baud_init(0x33, out); }).code, 0u);
    timing().transaction_ms = wait;
    EXPECT_EQ(model().channel(ueb_address)->pass_filters.size(), 1u);
}

TEST_F(EchoByteInit, FivePassesOfShortMessagesStillCountAsAStart)
{
    // Five blocks of two bytes each; the start-up still succeeds and none of them is acknowledged.
    for (int i = 0; i < 5; ++i)
        ecu_sends({0x55, 0x01});
    std::vector<uint8_t> key_bytes;
    EXPECT_EQ(init(key_bytes), Outcome{});
    EXPECT_TRUE(acknowledges().empty());
}

TEST_F(EchoByteInit, SilenceFails)
{
    std::vector<uint8_t> key_bytes;
    // The ioctl is answered but no block is queued, so the loop fails, and because a reply came
    // the filter is still removed.
    EXPECT_EQ(init(key_bytes), (Outcome{ERR_FAILED, "Failed - response from ECU not correct"}));
    EXPECT_TRUE(model().channel(ueb_address)->pass_filters.empty());
}

TEST_F(EchoByteInit, TheEchoOfOurOwnAcknowledgeIsNoAcknowledge)
{
    // With loopback on, the channel's own acknowledge write returns as received data.
    channel->set_config({.Parameter = LOOPBACK, .Value = 1});
    ecu_sends({0x0F, 0x01, 0xF6, 0x03});
    std::vector<uint8_t> key_bytes;
    // Our acknowledge 03 02 09 03 comes back as an echo; the control unit itself never acknowledges.
    EXPECT_EQ(init(key_bytes), (Outcome{ERR_FAILED, "Failed - response from ECU not correct"}));
}

TEST_F(EchoByteInit, ALostDeviceInsideTheLoopIsMarkedBroken)
{
    // Connected as PassThruOpen leaves it, so that only the loop's own handling can break it.
    ASSERT_TRUE(device->state.mark_connected());
    const uint32_t grace = timing().write_grace_ms;
    timing().write_grace_ms = 50;
    // The acknowledge write gets neither an answer nor reports, so the loop waits out the 50 ms
    // grace and treats the device as lost.
    firmware->transmit().next({.silent = true, .no_reports = true});
    ecu_sends({0x0F, 0x01, 0xF6, 0x03});
    std::vector<uint8_t> key_bytes;
    EXPECT_EQ(init(key_bytes), (Outcome{ERR_FAILED, "Failed - response from ECU not correct"}));
    timing().write_grace_ms = grace;
    EXPECT_FALSE(device->state.connected());
}

TEST_F(EchoByteInit, TheSimulatedUnitStartsUpAndAnswersABlock)
{
    // Neither an ioctl script nor queued blocks are used here; the attached echo-byte unit on
    // kline7 gives the keyword and its start-up blocks.
    AttachedSerialUnit unit(firmware->vehicle(), SerialUnitKind::echo_byte, vz::sim::kline7);
    uint8_t bytes[2] = {};
    SBYTE_ARRAY out{.NumOfBytes = 2, .BytePtr = bytes};
    ASSERT_EQ(run([&] { channel->five_baud_init(0x33, out); }), Outcome{});
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + out.NumOfBytes), (std::vector<uint8_t>{0x0F, 0x69}));
    // Its two start-up blocks acknowledged with the next counters; its own acknowledge ended the loop.
    EXPECT_EQ(acknowledges(), (std::vector<std::vector<uint8_t>>{{0x03, 0x02, 0x09, 0x03}, {0x03, 0x04, 0x09, 0x03}}));
    EXPECT_FALSE(take_one(*channel).has_value());

    PASSTHRU_MSG all = message_of(UART_ECHO_BYTE_PS, {0x00});
    uint32_t filter_id = 0;
    // With a mask and pattern of one 0x00 byte, any first byte ANDed with the mask equals the
    // pattern, so every message passes.
    channel->start_msg_filter(all, PASS_FILTER, all, filter_id);
    const PASSTHRU_MSG block = message_of(UART_ECHO_BYTE_PS, {0x04, 0x06, 0x29, 0x01, 0x03});
    uint32_t sent = 0;
    valdra_outbound(1, *channel, &block, &sent, 500);
    EXPECT_EQ(sent, 1u);
    PASSTHRU_MSG got{};
    ASSERT_EQ(channel->messageBuf.data_obtain(&got, 1, 1000), 1u);
    EXPECT_EQ(std::vector<uint8_t>(got.Data, got.Data + got.DataSize), (std::vector<uint8_t>{0x03, 0x07, 0x09, 0x03}));
}

TEST_F(EchoByteInit, WithoutAUnitTheAddressGetsNoAnswer)
{
    uint8_t bytes[2] = {};
    SBYTE_ARRAY out{.NumOfBytes = 2, .BytePtr = bytes};
    EXPECT_EQ(run([&] { channel->five_baud_init(0x33, out); }),
              (Outcome{ERR_FAILED, "Sent 5 baud init (0x33), got no response"}));
    // With no unit on the network, no key byte is written and NumOfBytes becomes 0.
    EXPECT_EQ(out.NumOfBytes, 0u);
}

// One request and its answer on each protocol, through the device's filters, against the simulated
// units on the channel's network.
TEST_F(SerialChannels, EachProtocolExchangesOneRequestWithItsUnit)
{
    struct Case {
        const char* name;
        // A factory, so each channel is built inside the loop only after its unit is attached.
        std::function<std::unique_ptr<cPassThruChannelNormal>()> make;
        SerialUnitKind unit;
        vz::sim::NetworkId network;
        uint32_t protocol;
        std::vector<uint8_t> request;
        std::vector<uint8_t> answer;
    };
    // VPW and both ISO9141 cases expect this answer; ISO14230 differs only in its first three
    // bytes.
    const std::vector<uint8_t> obd_answer{0x48, 0x6B, 0x10, 0x41, 0x00, 0xBE, 0x3E, 0xB8, 0x11};
    const Case cases[] = {
        {"J1850VPW", [&] { return std::make_unique<cJ1850VPW>(device.get(), 3, J1850VPW, 0, 10400, vpw_address, cPinPair{2, 0}); },
         SerialUnitKind::vpw, vz::sim::vpw2, J1850VPW, {0x68, 0x6A, 0xF1, 0x01, 0x00}, obd_answer},
        {"ISO9141", [&] { return std::make_unique<cISO9141>(device.get(), 3, ISO9141, 0, 10400, cValdraAddress{1, 3}, cPinPair{7, 15}); },
         SerialUnitKind::iso9141, vz::sim::kline7, ISO9141, {0x68, 0x6A, 0xF1, 0x01, 0x00}, obd_answer},
        {"ISO14230", [&] { return std::make_unique<cISO14230>(device.get(), 3, ISO14230, 0, 10400, cValdraAddress{1, 4}, cPinPair{7, 15}); },
         SerialUnitKind::iso14230, vz::sim::kline7, ISO14230, {0xC2, 0x33, 0xF1, 0x01, 0x00},
         {0x86, 0xF1, 0x10, 0x41, 0x00, 0xBE, 0x3E, 0xB8, 0x11}},
        {"ISO9141 on the second K-line", [&] { return std::make_unique<cISO9141>(device.get(), 3, ISO9141, 0, 10400, cValdraAddress{1, 25}, cPinPair{15, 0}); },
         SerialUnitKind::iso9141, vz::sim::kline15, ISO9141, {0x68, 0x6A, 0xF1, 0x01, 0x00}, obd_answer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The unit exists for one pass only, so each case talks to its own unit alone.
        AttachedSerialUnit unit(firmware->vehicle(), c.unit, c.network);
        const std::unique_ptr<cPassThruChannelNormal> channel = c.make();
        // Registration lets the device send inbound frames to this channel; it is undone before
        // close so the device keeps no entry for a channel about to be destroyed.
        channel->register_address();
        PASSTHRU_MSG all = message_of(c.protocol, {0x00});
        uint32_t filter_id = 0;
        channel->start_msg_filter(all, PASS_FILTER, all, filter_id);
        const PASSTHRU_MSG request = message_of(c.protocol, c.request);
        uint32_t sent = 0;
        valdra_outbound(1, *channel, &request, &sent, 500);
        EXPECT_EQ(sent, 1u);
        PASSTHRU_MSG got{};
        ASSERT_EQ(channel->messageBuf.data_obtain(&got, 1, 1000), 1u);
        EXPECT_EQ(std::vector<uint8_t>(got.Data, got.Data + got.DataSize), c.answer);
        // A plain answer arrives with RxStatus 0, with no bits set.
        EXPECT_EQ(got.RxStatus, 0u);
        channel->unregister_address();
        channel->close_device_channel();
    }
}

} // namespace
