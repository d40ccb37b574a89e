// The K-line channels: construction and its undoing, the ISO 14230 header rule, the message and
// repeat checks, the receive acceptance with its checksum, and the two initialisations as the
// device answers them.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "passthru/channels/kline_channel.h"
#include "passthru/common/errors.h"
#include "passthru/common/timing.h"
#include "passthru/device/device.h"
#include "passthru/device/device_commands.h"
#include "sim/device_frames.h"
#include "sim/serial_units.h"
#include "engine_on_sim.h"
#include "support/channel_addresses.h"

using namespace device_test;
using vz::sim::AttachedSerialUnit;
using vz::sim::ScriptedReply;
using vz::sim::SerialUnitKind;

namespace {

using Outcome = channel_test::Caught;
using channel_test::message_of;
using channel_test::run;
using channel_test::take_one;

using vz::test::kline_address;
// Pins for the channels whose protocol id is fixed (ISO9141, ISO14230), which open their device
// channel when built. The _PS channels are built without pins and get them later through
// J1962_PINS.
constexpr cPinPair kline_pins{7, 15};

// An inbound data body: status, time stamp, count, data length, the data, then `trailer` bytes.
std::vector<uint8_t> body_of(uint32_t status, std::vector<uint8_t> data, std::vector<uint8_t> trailer,
                             std::optional<uint16_t> declared = {}, std::optional<uint16_t> count = {})
{
    // Twelve header bytes: status at 0, time stamp at 4, received count at 8 and declared data
    // length at 10. The data starts at offset 12.
    std::vector<uint8_t> body(12, 0);
    wire::put_u32(body.data(), status);
    // A fixed time stamp, which the fast-init test expects back as the response's Timestamp.
    wire::put_u32(body.data() + 4, 0x1234);
    // The declared length defaults to the data alone, so a trailer such as a checksum byte lies
    // after it. Passing `declared` lets a body claim more than it carries, e.g. 40 for two data
    // bytes.
    const uint16_t length = declared.value_or(static_cast<uint16_t>(data.size()));
    // The count defaults to data plus trailer, so {0x01, 0x02} with trailer {0x03} counts 3. A
    // count of 1 with one data byte and one trailer byte says the trailer byte was not received.
    wire::put_u16(body.data() + 8, count.value_or(static_cast<uint16_t>(data.size() + trailer.size())));
    wire::put_u16(body.data() + 10, length);
    body.insert(body.end(), data.begin(), data.end());
    body.insert(body.end(), trailer.begin(), trailer.end());
    return body;
}

// A five-baud answer: status, the count word and the bytes seen, cut to `length` when given.
ScriptedReply five_baud_reply(int32_t status, uint32_t count, std::vector<uint8_t> bytes,
                              std::optional<size_t> length = {})
{
    // Bytes 20 to 23 hold the count word and the seen bytes start at 24, so the default length is
    // 24 plus their number. A length of 20 ends the reply before the count word.
    ScriptedReply reply{.status = status, .length = length.value_or(24 + bytes.size())};
    // The count is written little-endian, one byte per step: 6 becomes 06 00 00 00 at offsets 20
    // to 23.
    for (size_t i = 0; i < 4; ++i)
        reply.bytes.emplace_back(20 + i, static_cast<uint8_t>(count >> (8 * i)));
    for (size_t i = 0; i < bytes.size(); ++i)
        reply.bytes.emplace_back(24 + i, bytes[i]);
    return reply;
}

// A reply whose payload from byte 20 is `payload`.
ScriptedReply payload_reply(const std::vector<uint8_t>& payload)
{
    // Status 0 and the payload from offset 20 with no count word, the layout the fast-init answers
    // are read from.
    ScriptedReply reply{.status = 0, .length = 20 + payload.size()};
    for (size_t i = 0; i < payload.size(); ++i)
        reply.bytes.emplace_back(20 + i, payload[i]);
    return reply;
}

class KlineChannel : public DeviceOnSim {
public:
    void SetUp() override
    {
        DeviceOnSim::SetUp();
        // The device is marked open before any channel is built. The requests the setup itself
        // sends are then taken away, so each test counts only those its own code sends.
        model().set_device_open(true);
        take_requests();
    }

    // These build _PS channels with id 5 and no address or pins. As the construction test shows,
    // such a channel sends no request when built, so the rule and receive tests need no device
    // traffic.
    cISO14230 iso14230_ps(uint32_t flags = 0) { return cISO14230(device.get(), 5, ISO14230_PS, flags, 10400); }
    cISO9141 iso9141_ps(uint32_t flags = 0) { return cISO9141(device.get(), 5, ISO9141_PS, flags, 10400); }
};

TEST_F(KlineChannel, ConstructionChecksRateAndFlagsThenOpensWithP2MaxOne)
{
    struct Case {
        const char* name;
        uint32_t protocol;
        uint32_t flags;
        uint32_t baud;
        Outcome expected;
    };
    // 0x10001200 is accepted for both kinds of id, and so is 500000 baud. CAN_29BIT_ID is refused,
    // and for the _PS id the message names two valid flags where the fixed id names three.
    const Case cases[] = {
        {"all three flags, ISO9141", ISO9141, 0x10001200, 10400, {}},
        {"all three flags, ISO14230_PS", ISO14230_PS, 0x10001200, 10400, {}},
        {"500000 baud", ISO14230, 0, 500000, {}},
        {"baud 4", ISO9141, 0, 4, {ERR_INVALID_BAUDRATE, "Invalid baudrate 4"}},
        {"CAN_29BIT_ID", ISO14230, CAN_29BIT_ID, 10400,
         {ERR_INVALID_FLAGS, "VZ_SNIFF_MODE, ISO9141_K_LINE_ONLY and ISO9141_NO_CHECKSUM are the only valid ConnectFlags"}},
        {"CAN_29BIT_ID on a _PS id", ISO9141_PS, CAN_29BIT_ID, 10400,
         {ERR_INVALID_FLAGS, "ISO9141_K_LINE_ONLY and ISO9141_NO_CHECKSUM are the only valid ConnectFlags"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<cISO9141> k9141;
        std::optional<cISO14230> k14230;
        // Only the fixed ids are given an address and pins, and so only they open a device channel
        // during construction.
        const bool fixed = c.protocol == ISO9141 || c.protocol == ISO14230;
        const Outcome got = run([&] {
            if (c.protocol == ISO9141 || c.protocol == ISO9141_PS)
                fixed ? (void)k9141.emplace(device.get(), 3, c.protocol, c.flags, c.baud, kline_address, kline_pins)
                      : (void)k9141.emplace(device.get(), 3, c.protocol, c.flags, c.baud);
            else
                fixed ? (void)k14230.emplace(device.get(), 3, c.protocol, c.flags, c.baud, kline_address, kline_pins)
                      : (void)k14230.emplace(device.get(), 3, c.protocol, c.flags, c.baud);
        });
        EXPECT_EQ(got, c.expected);
        const auto requests = take_requests();
        // An accepted fixed channel sends exactly three requests: open, set pin, then a set value
        // of the K-line P2 max to 1. A refused channel, or any _PS one, sends none.
        const bool opened = fixed && c.expected.code == 0;
        ASSERT_EQ(requests.size(), opened ? 3u : 0u);
        if (opened) {
            EXPECT_EQ(command_of(requests[0]), wire::cOpenChannel);
            EXPECT_EQ(command_of(requests[1]), wire::cSetPin);
            EXPECT_EQ(command_of(requests[2]), wire::cSetValue);
            // In the set value request the value id sits at offset 12 and the value at offset 16.
            EXPECT_EQ(wire::get_u32(requests[2].data() + 12), wire::value_kline_p2_max);
            EXPECT_EQ(wire::get_u32(requests[2].data() + 16), 1u);
            // Closing frees kline_address so the next case can open it again. The close requests
            // are discarded so they are not counted in the next case.
            k9141 ? k9141->close_device_channel() : k14230->close_device_channel();
            take_requests();
        }
    }
}

TEST_F(KlineChannel, AFailedP2MaxClosesTheDeviceChannelWithItsPinsOff)
{
    // Only the next cSetValue is refused, so open and set pin succeed and the failure comes at the
    // third step of construction.
    script().next(wire::cSetValue, ScriptedReply{.status = 5, .text = "no such value"});
    const Outcome got = run([&] { cISO14230(device.get(), 3, ISO14230, 0, 10400, kline_address, kline_pins); });
    EXPECT_NE(got.code, 0u);
    EXPECT_FALSE(model().channel(kline_address).has_value());
    const auto requests = take_requests();
    // Open, set pin and set value come first, then the undoing: a set pin with 0 at offset 12
    // switches the pins off, then the channel is closed.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(command_of(requests[3]), wire::cSetPin);
    EXPECT_EQ(wire::get_u32(requests[3].data() + 12), 0u) << "pins switched off";
    EXPECT_EQ(command_of(requests[4]), wire::cCloseChannel);
    // The next connect finds the resource free.
    EXPECT_EQ(run([&] { cISO14230(device.get(), 3, ISO14230, 0, 10400, kline_address, kline_pins); }), Outcome{});
}

TEST_F(KlineChannel, AFailedP2MaxAfterThePinsLeavesAPinSelectableChannelWithoutThem)
{
    load_resources(*device);
    cISO9141 channel = iso9141_ps();
    take_requests();
    // The same failing P2 max, reached this time through J1962_PINS on a _PS channel rather than
    // through construction.
    script().next(wire::cSetValue, ScriptedReply{.status = 5, .text = "no such value"});
    EXPECT_NE(run([&] { channel.set_config({.Parameter = J1962_PINS, .Value = 0x0700}); }).code, 0u);
    // The failure leaves the channel as it was before the call. It has no pins and no address, the
    // model holds no channel or pins, and the device's table has nothing under kline_address.
    EXPECT_TRUE(channel.pins.none());
    EXPECT_FALSE(channel.has_address());
    EXPECT_TRUE(model().channels().empty()) << "the device channel is closed again";
    EXPECT_TRUE(model().pins().empty());
    EXPECT_EQ(device->channels.lookup(kline_address), nullptr);
    // The pins can be configured again.
    EXPECT_EQ(run([&] { channel.set_config({.Parameter = J1962_PINS, .Value = 0x0700}); }), Outcome{});
    // 0x0700 selects pin 7 with the second pin 0, so the pair is {7, 0}.
    EXPECT_EQ(channel.pins, (cPinPair{7, 0}));
    // The address is unregistered and the device channel closed by hand before the channel object
    // goes out of scope.
    channel.unregister_address();
    channel.close_device_channel();
}

TEST_F(KlineChannel, Iso14230HeaderRule)
{
    struct Case {
        const char* name;
        uint32_t flags;
        std::vector<uint8_t> data;
        Outcome expected;
    };
    const std::vector<uint8_t> long_length(260, 0x11);
    // In FMT, 0x80 means target and source bytes follow, and the low six bits give the data count;
    // 0 there means a separate length byte follows. For 81 10 F1 81, three header bytes plus one
    // data byte make 4, the message's size, while 0x82 would need 5. Under ISO9141_NO_CHECKSUM the
    // message carries its own checksum byte and the minimum counts it, so that four-byte message
    // falls short of 5.
    const Case cases[] = {
        {"address mode 10, length 1", 0, {0x81, 0x10, 0xF1, 0x81}, {}},
        {"header announces 5", 0, {0x82, 0x10, 0xF1, 0x81},
         {ERR_INVALID_MSG, "Header (5) != Length (4) for FMT TGT SRC DATA [CS]"}},
        {"exception mode", 0, {0x40}, {}},
        {"separate length below the minimum", 0, {0x80}, {ERR_INVALID_MSG, "Minimum size is 5 for FMT TGT SRC LEN DATA [CS]"}},
        {"no address bytes", 0, {0x01, 0x3E}, {}},
        {"separate length byte", 0, {0x00, 0x01, 0x3E}, {}},
        {"separate length, announces 4", 0, {0x00, 0x02, 0x3E}, {ERR_INVALID_MSG, "Header (4) != Length (3) for FMT LEN DATA [CS]"}},
        {"no checksum: row 6 minimum", ISO9141_NO_CHECKSUM, {0x81, 0x10, 0xF1, 0x81},
         {ERR_INVALID_MSG, "Minimum size is 5 for FMT TGT SRC DATA CS"}},
        {"no checksum: own checksum byte", ISO9141_NO_CHECKSUM, {0x81, 0x10, 0xF1, 0x81, 0x03}, {}},
        {"no checksum: length byte", ISO9141_NO_CHECKSUM, {0xC0, 0x10, 0xF1, 0x01, 0x3E, 0x00}, {}},
    };
    // Each case builds a fresh channel with its own flags. In the accepted checksum rows the last
    // byte is the sum's low byte: 0x81 + 0x10 + 0xF1 + 0x81 = 0x203, giving 0x03.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cISO14230 channel = iso14230_ps(c.flags);
        EXPECT_EQ(run([&] { channel.valdra_validate_pmsg_for_write(message_of(ISO14230_PS, c.data)); }), c.expected);
    }
    cISO14230 channel = iso14230_ps();
    // A message with no data is refused with its own text, before any header is read.
    EXPECT_EQ(run([&] { channel.valdra_validate_pmsg_for_write(message_of(ISO14230_PS, {})); }),
              (Outcome{ERR_INVALID_MSG, "DataSize 0 is invalid for ISO14230"}));
    // FMT 0x8F gives address bytes and 15 data bytes, so 3 + 15 = 18 bytes and the header agrees
    // with the size. The periodic limit of 12 bytes still refuses it.
    std::vector<uint8_t> periodic(18, 0);
    periodic[0] = 0x8F;
    EXPECT_EQ(run([&] { channel.valdra_validate_pmsg_for_periodic(message_of(ISO14230_PS, periodic)); }),
              (Outcome{ERR_INVALID_MSG, "DataSize must be between 4 and 12 (was 18)"}));
    // A message whose ProtocolID is ISO9141_PS is refused on the ISO14230_PS channel, whatever its
    // bytes.
    EXPECT_EQ(run([&] { channel.valdra_validate_pmsg_for_write(message_of(ISO9141_PS, {0x40})); }).code,
              static_cast<uint32_t>(ERR_MSG_PROTOCOL_ID));
}

// Each of the eight layouts (a separate length byte or not, address bytes or not, the checksum carried
// or added by the device) takes messages from its header and one data byte up to the most its header can
// announce, and periodic ones up to 12 bytes.
TEST_F(KlineChannel, Iso14230EachLayoutsSmallestAndLargestMessages)
{
    // Bit 0 of `layout` picks a separate length byte, bit 1 the two address bytes, and bit 2 a
    // checksum carried in the message. Layout 7 has an overhead of 1 + 2 + 1 + 1 = 5, a smallest
    // message of 6 and a largest of 5 + 255 = 260. Layout 0 has an overhead of 1, a smallest
    // message of 2 and a largest of 64.
    for (int layout = 0; layout < 8; ++layout) {
        SCOPED_TRACE(layout);
        const bool separate_length = (layout & 1) != 0;
        const uint32_t address_bytes = (layout & 2) != 0 ? 2 : 0;
        const uint32_t checksum = (layout & 4) != 0 ? 1 : 0;
        const uint32_t overhead = 1 + address_bytes + (separate_length ? 1 : 0) + checksum;
        // A message of `size` bytes whose header announces just that.
        const auto message = [&](uint32_t size) {
            // 0x3E fills the data and, in the checksum layouts, the last byte too. These write
            // checks pass with it there.
            std::vector<uint8_t> data(size, 0x3E);
            const uint32_t data_bytes = size - overhead;
            // FMT is 0x80 when address bytes follow. Its low six bits carry the data count unless
            // a separate byte does: layout 2 with size 4 gives 0x80 | 1 = 0x81.
            data[0] = static_cast<uint8_t>((address_bytes != 0 ? 0x80 : 0x00) | (separate_length ? 0 : data_bytes));
            if (separate_length)
                data[1 + address_bytes] = static_cast<uint8_t>(data_bytes);
            return message_of(ISO14230_PS, data);
        };
        // Layouts with bit 2 set use ISO9141_NO_CHECKSUM. Under it the message holds its own
        // checksum byte, which is the one counted in `overhead`.
        cISO14230 channel = iso14230_ps(checksum != 0 ? ISO9141_NO_CHECKSUM : 0);
        const uint32_t smallest = overhead + 1;
        // Six bits in FMT allow at most 63 data bytes, and a separate length byte allows 255.
        const uint32_t largest = overhead + (separate_length ? 255 : 63);
        EXPECT_EQ(run([&] { channel.valdra_validate_pmsg_for_write(message(smallest)); }), Outcome{});
        EXPECT_EQ(run([&] { channel.valdra_validate_pmsg_for_write(message(largest)); }), Outcome{});
        EXPECT_EQ(run([&] { channel.valdra_validate_pmsg_for_periodic(message(smallest)); }), Outcome{});
        // 12 bytes passes for every layout, since the smallest message is never above 6. 13 is
        // refused, with that layout's own lower bound in the text.
        EXPECT_EQ(run([&] { channel.valdra_validate_pmsg_for_periodic(message(12)); }), Outcome{});
        EXPECT_EQ(run([&] { channel.valdra_validate_pmsg_for_periodic(message(13)); }),
                  (Outcome{ERR_INVALID_MSG, "DataSize must be between " + std::to_string(smallest) + " and 12 (was 13)"}));
    }
}

TEST_F(KlineChannel, RepeatSetupsFollowTheMessagesLimits)
{
    // Slot 0 holds the message, slot 1 the mask and slot 2 the pattern. `mask_flags` goes to the
    // mask only, so its TxFlags can differ from the pattern's.
    auto setup = [](std::vector<uint8_t> msg, std::vector<uint8_t> mask, std::vector<uint8_t> pattern,
                    uint32_t protocol, uint32_t mask_flags = 0) {
        REPEAT_MSG_SETUP s{};
        s.RepeatMsgData[0] = message_of(protocol, msg);
        s.RepeatMsgData[1] = message_of(protocol, mask, mask_flags);
        s.RepeatMsgData[2] = message_of(protocol, pattern);
        return s;
    };
    cISO9141 k9141 = iso9141_ps();
    // On ISO9141 the mask and pattern must agree in size and in TxFlags, and the message must be 1
    // to 12 bytes.
    EXPECT_EQ(run([&] { k9141.valdra_validate_pmsgsetup_for_repeat(setup({1}, {0xFF}, {0x41}, ISO9141_PS)); }), Outcome{});
    EXPECT_EQ(run([&] { k9141.valdra_validate_pmsgsetup_for_repeat(setup({1}, {0xFF, 0xFF}, {0x41}, ISO9141_PS)); }),
              (Outcome{ERR_INVALID_MSG, "pMaskMsg->DataSize (2) and pPatternMsg->DataSize (1) must be equal"}));
    EXPECT_EQ(run([&] { k9141.valdra_validate_pmsgsetup_for_repeat(setup({1}, {0xFF}, {0x41}, ISO9141_PS, 1)); }),
              (Outcome{ERR_INVALID_MSG, "pMaskMsg->TxFlags and pPatternMsg->TxFlags must be equal"}));
    EXPECT_EQ(run([&] {
                  k9141.valdra_validate_pmsgsetup_for_repeat(setup(std::vector<uint8_t>(13, 1), {0xFF}, {0x41}, ISO9141_PS));
              }),
              (Outcome{ERR_INVALID_MSG, "DataSize must be between 1 and 12 (was 13)"}));

    cISO14230 k14230 = iso14230_ps();
    // FMT 0xC2 announces two data bytes after target and source: 3 + 2 = 5, the message's size.
    const std::vector<uint8_t> request{0xC2, 0x33, 0xF1, 0x01, 0x00};
    EXPECT_EQ(run([&] {
                  k14230.valdra_validate_pmsgsetup_for_repeat(
                      setup(request, {0, 0, 0, 0xFF}, {0, 0, 0, 0x41}, ISO14230_PS));
              }),
              Outcome{});
    // The pattern within the message's row: at least 4 bytes for "FMT TGT SRC DATA [CS]".
    EXPECT_EQ(run([&] { k14230.valdra_validate_pmsgsetup_for_repeat(setup(request, {0xFF}, {0x41}, ISO14230_PS)); }),
              (Outcome{ERR_INVALID_MSG, "DataSize must be between 4 and 12 (was 1)"}));
    // {0x82, 0x33} is shorter than the four bytes a message with address bytes needs. That error
    // is reported even though the one-byte mask and pattern would also fail, so the message is
    // checked first.
    EXPECT_EQ(run([&] { k14230.valdra_validate_pmsgsetup_for_repeat(setup({0x82, 0x33}, {0xFF}, {0x41}, ISO14230_PS)); }),
              (Outcome{ERR_INVALID_MSG, "Minimum size is 4 for FMT TGT SRC DATA [CS]"}));
}

TEST_F(KlineChannel, ParametersMapToDeviceValuesWithTheirChecks)
{
    // A fixed ISO9141 channel is opened on the device, so each accepted value produces a request.
    cISO9141 channel(device.get(), 3, ISO9141, 0, 10400, kline_address, kline_pins);
    take_requests();
    // P1_MAX must lie between 1 and 65535, while P2_MAX accepts 0.
    EXPECT_EQ(run([&] { channel.set_config({.Parameter = P1_MAX, .Value = 0}); }),
              (Outcome{ERR_INVALID_IOCTL_VALUE, "7:P1_MAX=0 invalid. Must be between 1 and 65535"}));
    EXPECT_EQ(run([&] { channel.set_config({.Parameter = P2_MAX, .Value = 0}); }), Outcome{});
    EXPECT_EQ(run([&] { channel.set_config({.Parameter = DATA_RATE, .Value = 4}); }),
              (Outcome{ERR_INVALID_IOCTL_VALUE, "Invalid baudrate 4"}));
    // W5_MIN is not supported on this channel, and J1962_PINS is refused because the id is not a
    // _PS one.
    EXPECT_EQ(run([&] { channel.set_config({.Parameter = W5_MIN, .Value = 1}); }).code,
              static_cast<uint32_t>(ERR_NOT_SUPPORTED));
    EXPECT_EQ(run([&] { channel.set_config({.Parameter = J1962_PINS, .Value = 0x0700}); }),
              (Outcome{ERR_FAILED, "J1962_PINS only valid for *_PS ProtocolIDs"}));
    EXPECT_EQ(run([&] { channel.set_config({.Parameter = W0_MIN, .Value = 300}); }), Outcome{});
    // DATA_BITS is kept in the channel's data_bits, which the receive checks read. The receive
    // test uses 1 there for 7 data bits.
    EXPECT_EQ(run([&] { channel.set_config({.Parameter = DATA_BITS, .Value = 1}); }), Outcome{});
    EXPECT_EQ(channel.data_bits.load(), 1u);
    // get_config hands back the W0_MIN value set above, 300.
    SCONFIG read{.Parameter = W0_MIN, .Value = 0};
    EXPECT_EQ(run([&] { channel.get_config(read); }), Outcome{});
    EXPECT_EQ(read.Value, 300u);
    const auto requests = take_requests();
    // Four requests are sent in all; the refused settings send none. The second request carries
    // W0_MIN, with device value id 10 at offset 12.
    ASSERT_EQ(requests.size(), 4u) << "only the accepted values reach the device";
    EXPECT_EQ(wire::get_u32(requests[1].data() + 12), 10u) << "W0_MIN is device value 10";

    // On an ISO14230 channel W0_MIN is not supported, and a VZ_PULLUP_VALUE of 400 is refused.
    cISO14230 other = iso14230_ps();
    EXPECT_EQ(run([&] { other.set_config({.Parameter = W0_MIN, .Value = 1}); }).code,
              static_cast<uint32_t>(ERR_NOT_SUPPORTED));
    EXPECT_EQ(run([&] { other.set_config({.Parameter = VZ_PULLUP_VALUE, .Value = 400}); }).code,
              static_cast<uint32_t>(ERR_INVALID_IOCTL_VALUE));
}

// One receive case: the channel's flags, the inbound body, whether a message comes out, and with
// what RxStatus.
struct ReceiveCase {
    const char* name;
    uint32_t flags;
    std::vector<uint8_t> body;
    bool delivered;
    uint32_t rx_status = 0;
    // The frame handed over ends this many bytes before the buffer does.
    uint32_t cut = 0;
};

void expect_receive(cISOSerial& channel, const ReceiveCase& c)
{
    SCOPED_TRACE(c.name);
    // The length handed over is the body size minus `cut`. Bytes past that length stay in the
    // buffer but lie outside the frame.
    channel.handle_inbound_data(c.body.data(), static_cast<uint32_t>(c.body.size() - c.cut));
    const std::optional<PASSTHRU_MSG> got = take_one(channel);
    ASSERT_EQ(got.has_value(), c.delivered);
    if (got) {
        EXPECT_EQ(got->RxStatus, c.rx_status);
        // The delivered size equals the declared length read back from offset 10, so a checksum
        // trailer never reaches Data.
        EXPECT_EQ(got->DataSize, wire::get_u16(c.body.data() + 10));
    }
}

TEST_F(KlineChannel, Iso9141ReceiveChecksTheChecksumByte)
{
    // The sum is taken over the data bytes: 0x01 + 0x02 = 0x03. In sniff mode a bad sum or a
    // receive error is still delivered, flagged 0x40000000. With a count of 1 the trailer byte was
    // not received: the frame is dropped normally but delivered with RxStatus 0 in sniff mode.
    const ReceiveCase cases[] = {
        {"sum matches", 0, body_of(0, {0x01, 0x02}, {0x03}), true},
        {"sum differs", 0, body_of(0, {0x01, 0x02}, {0x04}), false},
        {"sum differs, sniff mode", VZ_SNIFF_MODE, body_of(0, {0x01, 0x02}, {0x04}), true, 0x40000000},
        {"receive error", 0, body_of(0x40000000, {0x01, 0x02}, {0x03}), false},
        {"receive error, sniff mode", VZ_SNIFF_MODE, body_of(0x40000000, {0x01, 0x02}, {0x03}), true, 0x40000000},
        {"one byte received", 0, body_of(0, {0x01}, {0x01}, {}, 1), false},
        {"one byte received, sniff mode goes to the checksum", VZ_SNIFF_MODE, body_of(0, {0x01}, {0x01}, {}, 1), true},
        {"no checksum", ISO9141_NO_CHECKSUM, body_of(0, {0x01, 0x02}, {}), true},
        {"other status bits do not reach RxStatus", 0, body_of(0x100, {0x01, 0x02}, {0x03}), true},
        // The declared data length must fit the frame, checksum byte included.
        {"length runs past the frame", 0, body_of(0, {0x01, 0x02}, {0x03}, 40), false},
        {"no room for the checksum byte", 0, body_of(0, {0x01, 0x02}, {}), false},
        {"length past the frame, no checksum", ISO9141_NO_CHECKSUM, body_of(0, {0x01, 0x02}, {}, 3), false},
        // The byte after the frame would match: it is not the frame's.
        {"checksum byte outside the frame", 0, body_of(0, {0x01, 0x02}, {0x03}), false, 0, 1},
    };
    // Each case gets a fresh channel built with that case's flags.
    for (const ReceiveCase& c : cases) {
        cISO9141 channel = iso9141_ps(c.flags);
        expect_receive(channel, c);
    }
    cISO9141 seven_bits = iso9141_ps();
    // With data_bits 1, 0x81 + 0x02 = 0x83, and with the eighth bit left out that is 0x03, the
    // trailer.
    seven_bits.data_bits.store(1);
    expect_receive(seven_bits, {"7 data bits: 0x83 matches 0x03", 0, body_of(0, {0x81, 0x02}, {0x03}), true});
}

TEST_F(KlineChannel, Iso14230ReceiveChecksTheHeaderAndTheChecksum)
{
    // The sum of 83 F1 10 C1 EF 8F is 0x3C3, whose low byte is 0xC3. FMT 0x84 announces 3 + 4 = 7
    // bytes where 6 came, and that is dropped even in sniff mode. So is a frame with a count of 1,
    // or one with empty data.
    const ReceiveCase cases[] = {
        {"answer with checksum", 0, body_of(0, {0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F}, {0xC3}), true},
        {"bad checksum", 0, body_of(0, {0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F}, {0xC4}), false},
        {"header announces more", 0, body_of(0, {0x84, 0xF1, 0x10, 0xC1, 0xEF, 0x8F}, {0xC4}), false},
        {"bad header also in sniff mode", VZ_SNIFF_MODE, body_of(0, {0x84, 0xF1, 0x10, 0xC1, 0xEF, 0x8F}, {0xC4}), false},
        {"short frame also in sniff mode", VZ_SNIFF_MODE, body_of(0, {0x40}, {0x40}, {}, 1), false},
        {"empty frame", 0, body_of(0, {}, {0x00}), false},
        {"length runs past the frame", 0, body_of(0, {0x83, 0xF1, 0x10}, {0x00}, 200), false},
    };
    for (const ReceiveCase& c : cases) {
        cISO14230 channel = iso14230_ps(c.flags);
        expect_receive(channel, c);
    }
}

TEST_F(KlineChannel, IndicationsQueueStartOfMessageAndBreakInSniffModeOnly)
{
    for (const uint32_t flags : {0u, static_cast<uint32_t>(VZ_SNIFF_MODE)}) {
        SCOPED_TRACE(flags);
        cISO9141 channel = iso9141_ps(flags);
        for (const int32_t code : {263, 264, 265}) {
            // Three indications arrive in a row, each with time stamp 77. The test checks only
            // what they leave in the queue.
            const Frame indication = vz::sim::indication_frame(kline_address, code, 77);
            channel.handle_indication(indication.data(), static_cast<uint32_t>(indication.size()));
        }
        // One START_OF_MESSAGE with no data and the indication's time stamp is queued, whatever
        // the flags.
        const std::optional<PASSTHRU_MSG> start = take_one(channel);
        ASSERT_TRUE(start.has_value());
        EXPECT_EQ(start->RxStatus, static_cast<uint32_t>(START_OF_MESSAGE));
        EXPECT_EQ(start->Timestamp, 77u);
        EXPECT_EQ(start->DataSize, 0u);
        const std::optional<PASSTHRU_MSG> brk = take_one(channel);
        // An RX_BREAK message comes only with VZ_SNIFF_MODE. After the last expected message the
        // queue is empty in both modes.
        EXPECT_EQ(brk.has_value(), flags != 0);
        if (brk) {
            EXPECT_EQ(brk->RxStatus, static_cast<uint32_t>(RX_BREAK));
        }
        EXPECT_FALSE(take_one(channel).has_value());
    }
}

// `wanted` is the NumOfBytes asked for. `key_bytes` are the bytes found in the buffer within the
// NumOfBytes the call leaves behind.
struct FiveBaudCase {
    const char* name;
    ScriptedReply reply;
    uint32_t wanted;
    Outcome expected;
    std::vector<uint8_t> key_bytes;
};

TEST_F(KlineChannel, FiveBaudInitTakesTheKeyBytesTheReplyHolds)
{
    // After the target 0x33 and the sync byte 0x55 come the key bytes 0x08 0x08. The count word
    // says how many of these bytes were seen.
    const std::vector<uint8_t> full{0x33, 0x55, 0x08, 0x08, 0xF7, 0xCC};
    // Statuses 520 and 521 come back with the texts shown. A count of 3 yields the one key byte
    // 0x8F; a count of 4 yields both key bytes, yet the call still fails.
    const FiveBaudCase cases[] = {
        {"full answer", five_baud_reply(0, 6, full), 2, {}, {0x08, 0x08}},
        {"one key byte wanted", five_baud_reply(0, 6, full), 1, {}, {0x08}},
        {"no answer", five_baud_reply(520, 1, {0x33}), 2, {ERR_FAILED, "Sent 5 baud init, got no response"}, {}},
        {"sync only", five_baud_reply(521, 2, {0x33, 0x55}), 2, {ERR_FAILED, "Got sync byte '0x55' but no keyword"}, {}},
        {"one key byte", five_baud_reply(521, 3, {0x33, 0x55, 0x8F}), 2, {ERR_FAILED, "Only got 1 byte of the keyword"},
         {0x8F}},
        {"wrong key bytes reported by the device", five_baud_reply(521, 4, {0x33, 0x55, 0x08, 0x09}), 2,
         {ERR_FAILED, "Failed (521:eFiveBaudInitFailed) despite getting both KeyBytes"}, {0x08, 0x09}},
        // A reply without the count word saw nothing, whatever its status.
        {"20-byte reply", five_baud_reply(0, 0, {}, 20), 2, {ERR_FAILED, "Couldn't transmit address (network fault?)"}, {}},
        // A count beyond the reply's bytes claims only what is there.
        {"count beyond the reply", five_baud_reply(0, 6, {0x33, 0x55}), 2,
         {ERR_FAILED, "Got sync byte '0x55' but no keyword"}, {}},
    };
    // One fixed ISO9141 channel serves every case, and its construction requests are discarded.
    cISO9141 channel(device.get(), 3, ISO9141, 0, 10400, kline_address, kline_pins);
    take_requests();
    for (const FiveBaudCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The next cIoctl gets this case's scripted reply.
        script().next(wire::cIoctl, c.reply);
        // 0xEE marks the bytes the call did not write.
        uint8_t bytes[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        SBYTE_ARRAY out{.NumOfBytes = c.wanted, .BytePtr = bytes};
        const Outcome got = run([&] { channel.five_baud_init(0x33, out); });
        EXPECT_EQ(got.code, c.expected.code);
        if (c.expected.code != 0) {
            EXPECT_EQ(got.text, c.expected.text);
        }
        // NumOfBytes is read after the call, which sets it to the number of key bytes written.
        // That is 2 or 1 on success, 0 with no keyword, and 1 with one key byte.
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + out.NumOfBytes), c.key_bytes);
        const auto requests = take_requests();
        ASSERT_EQ(requests.size(), 1u);
        // Each init sends one 17-byte request, with 0 at offset 12 and the target address 0x33 at
        // offset 16.
        EXPECT_EQ(requests[0].size(), 17u);
        EXPECT_EQ(wire::get_u32(requests[0].data() + 12), 0u);
        EXPECT_EQ(requests[0][16], 0x33);
    }
}

TEST_F(KlineChannel, FastInitSendsTheStartMessageAndReturnsTheAnswer)
{
    cISO14230 channel(device.get(), 3, ISO14230, 0, 10400, kline_address, kline_pins);
    take_requests();
    const std::vector<uint8_t> answer{0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F};
    // The answer body carries the right checksum, 0xC3, after the six data bytes.
    script().next(wire::cIoctl, payload_reply(body_of(0, answer, {0xC3})));
    const PASSTHRU_MSG start = message_of(ISO14230, {0xC1, 0x33, 0xF1, 0x81});
    PASSTHRU_MSG response{};
    // These preset values show which fields the call writes: RxStatus is cleared, while TxFlags
    // keeps 0x55.
    response.TxFlags = 0x55;
    response.RxStatus = 0x77;
    ASSERT_EQ(run([&] { channel.fast_init(&start, &response); }), Outcome{});
    EXPECT_EQ(response.RxStatus, 0u);
    // Data holds the answer without its checksum byte. The time stamp 0x1234 comes from body_of,
    // and ExtraDataIndex equals the data size, 6.
    EXPECT_EQ(std::vector<uint8_t>(response.Data, response.Data + response.DataSize), answer);
    EXPECT_EQ(response.ProtocolID, static_cast<uint32_t>(ISO14230));
    EXPECT_EQ(response.Timestamp, 0x1234u);
    EXPECT_EQ(response.ExtraDataIndex, 6u);
    EXPECT_EQ(response.TxFlags, 0x55u);
    const auto requests = take_requests();
    ASSERT_EQ(requests.size(), 1u);
    const Frame& r = requests[0];
    // The request is 36 bytes: 1 at offsets 12 and 16, 8000 at 24, the start message's length 4 at
    // 28, and its bytes from 32.
    ASSERT_EQ(r.size(), 36u);
    EXPECT_EQ(wire::get_u32(r.data() + 12), 1u);
    EXPECT_EQ(wire::get_u32(r.data() + 16), 1u);
    EXPECT_EQ(wire::get_u32(r.data() + 24), 8000u);
    EXPECT_EQ(wire::get_u16(r.data() + 28), 4u);
    EXPECT_EQ(r[32], 0xC1);

    // The answer's declared length must fit the reply; this one runs past the whole reply buffer.
    script().next(wire::cIoctl, payload_reply(body_of(0, answer, {0xC3}, 6000)));
    EXPECT_EQ(run([&] { channel.fast_init(&start, &response); }),
              (Outcome{ERR_FAILED, "ISO14230 response required. Got a frame, but it was dropped as invalid"}));
    // A checksum byte of 0x34 where the sum gives 0xC3 fails the answer too.
    script().next(wire::cIoctl, payload_reply(body_of(0, answer, {0x34})));
    EXPECT_EQ(run([&] { channel.fast_init(&start, &response); }).code, static_cast<uint32_t>(ERR_FAILED));
    // Without a wanted response the answer is not looked at; a refusal is the device's error.
    script().next(wire::cIoctl, payload_reply({}));
    EXPECT_EQ(run([&] { channel.fast_init(nullptr, nullptr); }), Outcome{});
    // A device refusal's status, 7, comes back as the error code.
    script().next(wire::cIoctl, ScriptedReply{.status = 7, .text = "no wake-up"});
    EXPECT_EQ(run([&] { channel.fast_init(&start, &response); }).code, 7u);
    // FMT 0x82 announces five bytes where four are given, so the header rule refuses the start
    // message.
    const PASSTHRU_MSG bad = message_of(ISO14230, {0x82, 0x33, 0xF1, 0x81});
    EXPECT_EQ(run([&] { channel.fast_init(&bad, &response); }).code, static_cast<uint32_t>(ERR_INVALID_MSG));
    take_requests();
}

TEST_F(KlineChannel, InitialisationsAgainstTheSimulatedUnits)
{
    // Asks for two key bytes and returns the outcome, leaving in `keys` the bytes written within
    // NumOfBytes.
    auto five_baud = [](cISOSerial& channel, uint8_t target, std::vector<uint8_t>& keys) {
        uint8_t bytes[2] = {};
        SBYTE_ARRAY out{.NumOfBytes = 2, .BytePtr = bytes};
        const Outcome got = run([&] { channel.five_baud_init(target, out); });
        keys.assign(bytes, bytes + out.NumOfBytes);
        return got;
    };
    std::vector<uint8_t> keys;
    PASSTHRU_MSG response{};
    const PASSTHRU_MSG start = message_of(ISO14230, {0xC1, 0x33, 0xF1, 0x81});
    {
        // The channel lives in its own block, so it is closed and gone before the ISO14230
        // channels use the same pins.
        cISO9141 k9141(device.get(), 3, ISO9141, 0, 10400, kline_address, kline_pins);
        // No unit on the K-line: the address goes out and nothing answers.
        EXPECT_EQ(five_baud(k9141, 0x33, keys), (Outcome{ERR_FAILED, "Sent 5 baud init, got no response"}));
        // An ISO 9141 unit on kline7 answers address 0x33 with the key bytes 08 08. It does not
        // answer 0x01, which leaves no key bytes.
        AttachedSerialUnit unit(firmware->vehicle(), SerialUnitKind::iso9141, vz::sim::kline7);
        EXPECT_EQ(five_baud(k9141, 0x33, keys), Outcome{});
        EXPECT_EQ(keys, (std::vector<uint8_t>{0x08, 0x08}));
        EXPECT_EQ(five_baud(k9141, 0x01, keys), (Outcome{ERR_FAILED, "Sent 5 baud init, got no response"}));
        EXPECT_TRUE(keys.empty());
        const PASSTHRU_MSG start9141 = message_of(ISO9141, {0xC1, 0x33, 0xF1, 0x81});
        EXPECT_NE(run([&] { k9141.fast_init(&start9141, &response); }).code, 0u) << "the ISO 9141 unit takes no fast init";
        k9141.close_device_channel();
    }
    {
        // A unit on the other K-line is not reached.
        AttachedSerialUnit elsewhere(firmware->vehicle(), SerialUnitKind::iso14230, vz::sim::kline15);
        // This channel is on the same pins but under address {1, 4}, and the only unit attached is
        // on kline15.
        cISO14230 k14230(device.get(), 4, ISO14230, 0, 10400, cValdraAddress{1, 4}, kline_pins);
        EXPECT_NE(run([&] { k14230.fast_init(&start, &response); }).code, 0u);
        k14230.close_device_channel();
    }
    // An ISO 14230 unit on kline7, reached by both initialisations.
    AttachedSerialUnit unit(firmware->vehicle(), SerialUnitKind::iso14230, vz::sim::kline7);
    cISO14230 k14230(device.get(), 4, ISO14230, 0, 10400, cValdraAddress{1, 4}, kline_pins);
    // Another unit's key bytes: the library hands them over as they came.
    EXPECT_EQ(five_baud(k14230, 0x33, keys), Outcome{});
    EXPECT_EQ(keys, (std::vector<uint8_t>{0x8F, 0xE9}));
    // The bus log is cleared so it holds only the fast init's traffic.
    firmware->vehicle().clear_bus_log();
    ASSERT_EQ(run([&] { k14230.fast_init(&start, &response); }), Outcome{});
    EXPECT_EQ(std::vector<uint8_t>(response.Data, response.Data + response.DataSize),
              (std::vector<uint8_t>{0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F}));
    // On the K-line: the start message with the checksum byte the device added, and the answer.
    const std::vector<vz::sim::BusRecord> line = firmware->vehicle().bus_log();
    ASSERT_EQ(line.size(), 2u);
    EXPECT_EQ(line[0].network, vz::sim::kline7);
    // The device adds 0x66, the low byte of 0xC1 + 0x33 + 0xF1 + 0x81 = 0x266.
    EXPECT_EQ(line[0].bytes, (std::vector<uint8_t>{0xC1, 0x33, 0xF1, 0x81, 0x66}));
    EXPECT_EQ(line[1].bytes, (std::vector<uint8_t>{0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F, 0xC3}));
    // A null response pointer is accepted, and the call succeeds.
    EXPECT_EQ(run([&] { k14230.fast_init(&start, nullptr); }), Outcome{});
    // A start message for target 0x10 gets no answer from this unit.
    const PASSTHRU_MSG other = message_of(ISO14230, {0xC1, 0x10, 0xF1, 0x81});
    EXPECT_NE(run([&] { k14230.fast_init(&other, &response); }).code, 0u);
    k14230.close_device_channel();

    // Without the device's checksum handling the messages carry their own checksum byte.
    cISO14230 own_checksum(device.get(), 4, ISO14230, ISO9141_NO_CHECKSUM, 10400, cValdraAddress{1, 4}, kline_pins);
    const PASSTHRU_MSG start_with_checksum = message_of(ISO14230, {0xC1, 0x33, 0xF1, 0x81, 0x66});
    ASSERT_EQ(run([&] { own_checksum.fast_init(&start_with_checksum, &response); }), Outcome{});
    EXPECT_EQ(std::vector<uint8_t>(response.Data, response.Data + response.DataSize),
              (std::vector<uint8_t>{0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F, 0xC3}));
    // 0x67 where the sum gives 0x66.
    const PASSTHRU_MSG wrong_checksum = message_of(ISO14230, {0xC1, 0x33, 0xF1, 0x81, 0x67});
    EXPECT_NE(run([&] { own_checksum.fast_init(&wrong_checksum, &response); }).code, 0u)
        << "the unit takes no start message with a wrong checksum byte";
}

} // namespace
