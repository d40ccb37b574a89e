// K-line, echo-byte and J1850 VPW device channels on the vehicle's serial networks: what they send
// (with the checksum byte the device adds), what they receive through their filters, the
// initialisations answered by the unit on the network, repeat messages by their condition, and the
// control units themselves.
#include <gtest/gtest.h>

#include <tuple>

#include "sim/channel_fixture.h"
#include "sim/serial_units.h"

using namespace std::chrono_literals;
using namespace vz::test;
using vz::sim::AttachedSerialUnit;
using vz::sim::BusRecord;
using vz::sim::SerialUnitKind;

namespace {

// Channel address used by most tests. The first two cases of the first test share it, and each
// case closes it before the next opens it again.
constexpr cValdraAddress kline_channel{1, 3};
// Open flag under which the device adds no checksum byte to what it sends and treats every
// received byte as data.
constexpr uint32_t no_checksum = 0x200;

const std::vector<uint8_t> obd_request{0x68, 0x6A, 0xF1, 0x01, 0x00};
const std::vector<uint8_t> obd_answer{0x48, 0x6B, 0x10, 0x41, 0x00, 0xBE, 0x3E, 0xB8, 0x11};

// Appends the sum of all bytes modulo 256, the checksum byte the device adds on K-line channels.
// For obd_request, 0x68+0x6A+0xF1+0x01+0x00 = 0x1C4, so 0xC4 is appended; for obd_answer the same
// sum gives 0xC9.
std::vector<uint8_t> with_checksum(std::vector<uint8_t> data)
{
    uint8_t sum = 0;
    for (const uint8_t b : data)
        sum = static_cast<uint8_t>(sum + b);
    data.push_back(sum);
    return data;
}

// Five-baud initialisation ioctl: parameter 0, followed by the single address byte the device
// sends on the K-line.
Frame five_baud_request(cValdraAddress at, uint16_t tid, uint8_t address)
{
    Frame frame = request_frame(wire::cIoctl, at, tid, {0});
    frame.push_back(address);
    return frame;
}

// Fast-initialisation ioctl. With `response` set the unit's answer comes back in the reply; with
// it clear the payload is empty.
Frame fast_init_request(cValdraAddress at, uint16_t tid, const std::vector<uint8_t>& start, bool response)
{
    Frame frame = request_frame(wire::cIoctl, at, tid, {1, response ? 1u : 0u, 0, 8000, 0});
    // The start message's length goes into the 16-bit field at byte 28, and its bytes follow. The
    // device adds the checksum byte when it sends them.
    wire::put_u16(frame.data() + 28, static_cast<uint16_t>(start.size()));
    return with_bytes(frame, start);
}

// Inbound data on a checksum channel. `count` includes the checksum byte and `length` does not,
// while `bytes` holds everything received. For example, obd_answer with its checksum gives count
// 10, length 9 and ten bytes.
struct Inbound {
    uint16_t count;
    uint16_t length;
    std::vector<uint8_t> bytes;
};

Inbound inbound_of(const Frame& f)
{
    return {wire::get_u16(f.data() + 20), wire::get_u16(f.data() + 22), std::vector<uint8_t>(f.begin() + 24, f.end())};
}

class SerialNetworkTest : public ChannelTest {
protected:
    void open(cValdraAddress at, uint32_t flags, uint32_t pin_a, uint32_t pin_b)
    {
        // The channel opens with `flags`, and the pin request with 1 connects pin_a and pin_b. The
        // init test sends 0 in that place to disconnect them.
        ASSERT_EQ(reply_status(ask(request_frame(wire::cOpenChannel, at, 40, {flags, 10400}))), 0);
        ASSERT_EQ(reply_status(ask(request_frame(wire::cSetPin, at, 41, {1, pin_a, pin_b}))), 0);
    }
    void close(cValdraAddress at) { ASSERT_EQ(reply_status(ask(request_frame(wire::cCloseChannel, at, 42))), 0); }
    void pass_all(cValdraAddress at) { ASSERT_EQ(reply_status(ask(addressed_to(filter_request(0, 43, 0, {0}, {0}), at))), 0); }

    // The next K-line or VPW frame the peer heard, after `seen` of them.
    std::optional<BusRecord> heard(size_t seen)
    {
        // `peer->heard()` keeps every record since the last `clear`, so waiting for seen+1 records
        // and taking index `seen` gives the next one. The wait gives up after 5 s.
        if (!peer->wait_heard(seen + 1, 5s))
            return std::nullopt;
        return peer->heard()[seen];
    }
};

TEST_F(SerialNetworkTest, MessagesGoOnTheNetworkOfTheirPinsWithTheChecksumTheDeviceAdds)
{
    struct Case {
        const char* name;
        cValdraAddress at;
        uint32_t flags;
        uint32_t pin_a, pin_b;
        vz::sim::NetworkId network;
        std::vector<uint8_t> on_the_wire;
    };
    // Only the plain K-line cases get an added checksum. The no_checksum flag, the echo-byte
    // channel and VPW all send obd_request unchanged. A channel on pins 7/15 is heard on kline7.
    const Case cases[] = {
        {"ISO 9141 on 7/15", kline_channel, 0, 7, 15, vz::sim::kline7, with_checksum(obd_request)},
        {"its own checksum byte", kline_channel, no_checksum, 7, 15, vz::sim::kline7, obd_request},
        {"ISO 14230 on the second K-line", {1, 26}, 0, 15, 0, vz::sim::kline15, with_checksum(obd_request)},
        {"echo-byte UART", {1, 13}, 0, 7, 0, vz::sim::kline7, obd_request},
        {"J1850 VPW", {1, 1}, 0, 2, 0, vz::sim::vpw2, obd_request},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.at, c.flags, c.pin_a, c.pin_b);
        // Cleared after opening, so record 0 is this case's frame and not a leftover from the case
        // before.
        peer->clear();
        ASSERT_TRUE(client->send(addressed_to(outbound_request(50, 1, obd_request), c.at)));
        // Transmit completion comes as an indication, and `next_where` skips any other frames
        // before it.
        const auto done = next_where([](const Frame& f) { return command_of(f) == wire::cIndication; });
        ASSERT_TRUE(done);
        EXPECT_EQ(code_of(*done), wire::iMsgTxDone);
        const std::optional<BusRecord> got = heard(0);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->network, c.network);
        EXPECT_EQ(got->bytes, c.on_the_wire);
        close(c.at);
    }
}

TEST_F(SerialNetworkTest, FramesOnTheNetworkReachTheChannelsOnItThroughTheirFilters)
{
    open(kline_channel, 0, 7, 15);
    // The first inbound frame is expected to be the third one sent. The 0x01 frame does not start
    // with 0x48, and the kline15 frame is on a network this channel's pins do not reach.
    ASSERT_EQ(reply_status(ask(addressed_to(filter_request(0, 43, 0, {0xFF}, {0x48}), kline_channel))), 0);
    peer->send_serial(vz::sim::kline7, with_checksum({0x01, 0x02}));
    peer->send_serial(vz::sim::kline15, with_checksum(obd_answer));
    peer->send_serial(vz::sim::kline7, with_checksum(obd_answer));
    const auto got = next_where(is_inbound);
    ASSERT_TRUE(got);
    const Inbound frame = inbound_of(*got);
    EXPECT_EQ(frame.count, 10u) << "the bytes received, the checksum byte included";
    EXPECT_EQ(frame.length, 9u);
    EXPECT_EQ(frame.bytes, with_checksum(obd_answer));
    close(kline_channel);

    // Without the device's checksum handling every byte is data; VPW frames have no checksum byte.
    for (const auto& [at, flags, pin, network] :
         {std::tuple{kline_channel, no_checksum, 7u, vz::sim::kline7}, std::tuple{cValdraAddress{1, 1}, 0u, 2u, vz::sim::vpw2}}) {
        open(at, flags, pin, 0);
        pass_all(at);
        // No checksum is added here, so `count` and `length` are both the 9 bytes sent.
        peer->send_serial(network, obd_answer);
        const auto plain = next_where(is_inbound);
        ASSERT_TRUE(plain);
        EXPECT_EQ(inbound_of(*plain).count, 9u);
        EXPECT_EQ(inbound_of(*plain).length, 9u);
        close(at);
    }
}

TEST_F(SerialNetworkTest, InitialisationsAreAnsweredByTheUnitOnTheChannelsNetwork)
{
    open(kline_channel, 0, 7, 15);
    // No unit: the address went out, nothing came back.
    Frame reply = ask(five_baud_request(kline_channel, 60, 0x33));
    EXPECT_EQ(reply_status(reply), 520);
    // The payload starts with a 32-bit little-endian count of the bytes on the wire, followed by
    // those bytes: here 1 and the address 0x33.
    EXPECT_EQ(reply_payload(reply), (Frame{1, 0, 0, 0, 0x33}));
    EXPECT_EQ(reply_status(ask(fast_init_request(kline_channel, 61, {0xC1, 0x33, 0xF1, 0x81}, true))), 520);

    // The unit is attached to kline7, the network reached by the channel's pins 7/15.
    AttachedSerialUnit unit(vehicle(), SerialUnitKind::iso14230, vz::sim::kline7);
    reply = ask(five_baud_request(kline_channel, 62, 0x33));
    EXPECT_EQ(reply_status(reply), 0);
    // Six bytes now: the address, then five bytes from the unit.
    EXPECT_EQ(reply_payload(reply), (Frame{6, 0, 0, 0, 0x33, 0x55, 0x8F, 0xE9, 0x16, 0xCC}));
    EXPECT_EQ(reply_status(ask(five_baud_request(kline_channel, 63, 0x10))), 520) << "another address";

    peer->clear();
    reply = ask(fast_init_request(kline_channel, 64, {0xC1, 0x33, 0xF1, 0x81}, true));
    ASSERT_EQ(reply_status(reply), 0);
    const Frame body = reply_payload(reply);
    // A 12-byte header, then the 7 answer bytes. At byte 8 is the count, 7, with the checksum; at
    // byte 10 is the length, 6, without it. This is the same split as Inbound.
    ASSERT_EQ(body.size(), 12u + 7u);
    EXPECT_EQ(wire::get_u16(body.data() + 8), 7u);
    EXPECT_EQ(wire::get_u16(body.data() + 10), 6u);
    EXPECT_EQ(Frame(body.begin() + 12, body.end()), with_checksum({0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F}));
    // The others on the K-line hear the start message and the unit's answer.
    ASSERT_TRUE(peer->wait_heard(2, 5s));
    EXPECT_EQ(peer->heard()[0].bytes, with_checksum({0xC1, 0x33, 0xF1, 0x81}));
    EXPECT_EQ(peer->heard()[1].bytes, with_checksum({0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F}));
    EXPECT_EQ(reply_payload(ask(fast_init_request(kline_channel, 65, {0xC1, 0x33, 0xF1, 0x81}, false))).size(), 0u)
        << "no response wanted, none in the reply";

    // Pins off: the channel reaches no network, not even the address goes out.
    ASSERT_EQ(reply_status(ask(request_frame(wire::cSetPin, kline_channel, 66, {0, 7, 15}))), 0);
    // The pin request with 0 disconnects 7 and 15.
    reply = ask(five_baud_request(kline_channel, 67, 0x33));
    EXPECT_EQ(reply_status(reply), 520);
    // A count of 0 with no bytes after it.
    EXPECT_EQ(reply_payload(reply), (Frame{0, 0, 0, 0}));
    // A CAN channel has no K-line initialisation.
    EXPECT_EQ(reply_status(ask(five_baud_request(can_channel, 68, 0x33))), wire::eNotSupported);
}

TEST_F(SerialNetworkTest, AnotherTestersFastInitIsABreakThenItsStartMessage)
{
    open(kline_channel, 0, 7, 15);
    pass_all(kline_channel);
    std::vector<uint8_t> answer;
    // No unit is attached here, so the wake-up is expected to report false. The channel still
    // receives the traffic.
    EXPECT_FALSE(vehicle().fast_wake_up(vz::sim::kline7, with_checksum({0xC1, 0x33, 0xF1, 0x81}), answer, peer.get()));
    const auto is_indication_or_inbound = [](const Frame& f) {
        return command_of(f) == wire::cIndication || command_of(f) == wire::cInboundData;
    };
    // Both kinds are accepted by the lambda, so the order is checked too: the two indications,
    // codes 264 then 265, must come before the start message arrives as inbound data.
    for (const int32_t code : {264, 265}) {
        const auto got = next_where(is_indication_or_inbound);
        ASSERT_TRUE(got);
        EXPECT_EQ(command_of(*got), wire::cIndication);
        EXPECT_EQ(code_of(*got), code);
        EXPECT_EQ(wire::cWireHeader::read(got->data()).source, kline_channel) << "not the CAN channel's";
    }
    const auto start = next_where(is_indication_or_inbound);
    ASSERT_TRUE(start);
    ASSERT_TRUE(is_inbound(*start));
    EXPECT_EQ(inbound_of(*start).bytes, with_checksum({0xC1, 0x33, 0xF1, 0x81}));
}

TEST_F(SerialNetworkTest, RepeatMessagesStopByTheirCondition)
{
    open(kline_channel, 0, 7, 15);
    auto add_repeat = [&](uint8_t condition) {
        // The entry lists the message length, pattern size and condition, then the message, then
        // the bytes 0x48 and 0xFF.
        Frame frame = request_frame(wire::cTableAddEntry, kline_channel, 70, {5, 5, 0});
        frame.push_back(static_cast<uint8_t>(obd_request.size()));
        frame.push_back(1); // pattern size
        frame.push_back(condition);
        frame = with_bytes(with_bytes(with_bytes(frame, obd_request), {0x48}), {0xFF});
        const Frame reply = ask(frame);
        EXPECT_EQ(reply_status(reply), 0);
        // The 32-bit value at byte 20 of the reply is the entry's handle, which `running` passes
        // back.
        return wire::get_u32(reply.data() + 20);
    };
    auto running = [&](uint32_t hdev) {
        const Frame reply = ask(request_frame(wire::cIoctl, kline_channel, 71, {5, 0, hdev}));
        // An entry is running when the reply payload is the 32-bit value 1.
        return reply_payload(reply) == Frame{1, 0, 0, 0};
    };
    // Condition 0 ends at the first matching frame and 1 at the first frame that does not match.
    // obd_answer begins with 0x48 and so matches; the 0x7F frame does not.
    const uint32_t until_match = add_repeat(0);
    const uint32_t while_match = add_repeat(1);
    // Both go on the K-line, with their checksum byte.
    const std::optional<BusRecord> first = heard(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->bytes, with_checksum(obd_request));
    EXPECT_TRUE(running(until_match) && running(while_match));

    peer->send_serial(vz::sim::kline7, with_checksum(obd_answer));
    EXPECT_FALSE(running(until_match)) << "a matching frame ends it";
    EXPECT_TRUE(running(while_match));
    peer->send_serial(vz::sim::kline7, with_checksum({0x7F, 0x01, 0x11}));
    EXPECT_FALSE(running(while_match)) << "a frame that does not match ends it";
}

TEST_F(SerialNetworkTest, UnitsAnswerOnlyRequestsWithTheRightChecksumByte)
{
    AttachedSerialUnit k9141(vehicle(), SerialUnitKind::iso9141, vz::sim::kline7);
    AttachedSerialUnit vpw(vehicle(), SerialUnitKind::vpw, vz::sim::vpw2);
    std::vector<uint8_t> wrong = with_checksum(obd_request);
    // Only the checksum byte is off by one. The next request is the same with the right checksum.
    ++wrong.back();
    peer->send_serial(vz::sim::kline7, wrong);
    peer->send_serial(vz::sim::kline7, with_checksum(obd_request));
    // Record 0 must answer the second request, so the first one got no answer before it.
    const std::optional<BusRecord> answer = heard(0);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->network, vz::sim::kline7);
    EXPECT_EQ(answer->bytes, with_checksum(obd_answer));
    // VPW frames carry no checksum byte in the request or in the answer.
    peer->send_serial(vz::sim::vpw2, obd_request);
    const std::optional<BusRecord> vpw_answer = heard(1);
    ASSERT_TRUE(vpw_answer);
    EXPECT_EQ(vpw_answer->network, vz::sim::vpw2);
    EXPECT_EQ(vpw_answer->bytes, obd_answer);
}

TEST_F(SerialNetworkTest, KLineUnitsAnswerEachServiceInTheirOwnFormAndOnlyRequestsToThem)
{
    AttachedSerialUnit k9141(vehicle(), SerialUnitKind::iso9141, vz::sim::kline7);
    // Both kinds share kline7. Each case is expected to get an answer from at most one unit, in
    // that unit's header form.
    AttachedSerialUnit k14230(vehicle(), SerialUnitKind::iso14230, vz::sim::kline7);
    struct Case {
        std::vector<uint8_t> request;
        std::vector<uint8_t> answer; // empty: none
    };
    const Case cases[] = {
        {{0x68, 0x6A, 0xF1, 0x3E}, {0x48, 0x6B, 0x10, 0x7E}},
        {{0x68, 0x6A, 0xF1, 0x1A, 0x9B}, {0x48, 0x6B, 0x10, 0x7F, 0x1A, 0x11}},
        {{0xC1, 0x33, 0xF1, 0x3E}, {0x81, 0xF1, 0x10, 0x7E}},
        {{0xC2, 0x33, 0xF1, 0x1A, 0x9B}, {0x83, 0xF1, 0x10, 0x7F, 0x1A, 0x11}},
        {{0x80, 0x33, 0xF1, 0x02, 0x3E, 0x01}, {0x81, 0xF1, 0x10, 0x7E}},
        {{0xC1, 0x33, 0xF1, 0x81}, {0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F}},
        {{0xC2, 0x33, 0xF1, 0x3E, 0x02}, {}},
        {{0xC1, 0x10, 0xF1, 0x3E}, {}},
        {{0xC3, 0x33, 0xF1, 0x3E}, {}},
        // A format byte without addresses: its next byte is data, even where it is the unit's address.
        {{0x01, 0x33, 0xF1, 0x3E}, {}},
        {{0x83, 0xF1, 0x10, 0x7F, 0x1A, 0x11}, {}},
        {{0x48, 0x6B, 0x10, 0x7F, 0x1A, 0x11}, {}},
        {obd_request, obd_answer},
    };
    // Requests are sent with their checksum, and only cases with an answer add to `expected`.
    // Seven cases have one, so `heard` waits for index 6.
    std::vector<std::vector<uint8_t>> expected;
    for (const Case& c : cases) {
        peer->send_serial(vz::sim::kline7, with_checksum(c.request));
        if (!c.answer.empty())
            expected.push_back(with_checksum(c.answer));
    }
    // The answers come in the order of the requests: the last one's shows that none came in between.
    ASSERT_TRUE(heard(expected.size() - 1));
    std::vector<std::vector<uint8_t>> answers;
    for (const BusRecord& record : peer->heard())
        answers.push_back(record.bytes);
    EXPECT_EQ(answers, expected);
}

TEST_F(SerialNetworkTest, TheEchoByteUnitSendsItsBlocksAsEachIsAcknowledged)
{
    // An echo-byte unit on kline7. Until a five-baud initialisation it answers nothing.
    AttachedSerialUnit unit(vehicle(), SerialUnitKind::echo_byte, vz::sim::kline7);
    const std::vector<uint8_t> ack_2{0x03, 0x02, 0x09, 0x03};
    peer->send_serial(vz::sim::kline7, ack_2);
    EXPECT_FALSE(peer->wait_heard(1, 50ms)) << "no exchange before the initialisation";

    // The wake-up at address 0x33 returns the unit's key bytes.
    const auto keys = vehicle().five_baud_wake_up(vz::sim::kline7, 0x33, peer.get());
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->key_bytes[0], 0x8F);
    EXPECT_EQ(keys->key_bytes[1], 0xE9);
    std::vector<std::vector<uint8_t>> blocks = vz::sim::SerialControlUnit::echo_byte_start_blocks();
    // Byte 1 is a block counter that goes up by one with each block from either side. Unit block
    // 1, tester acknowledge 2, unit block 3, tester 4, unit's own acknowledge 5, tester block 6,
    // unit acknowledge 7.
    blocks[0][1] = 1;
    blocks[1][1] = 3;
    std::optional<BusRecord> got = heard(0);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, blocks[0]);
    // Counter 3 is not the expected 2, so the unit sends nothing. The right acknowledge afterwards
    // is still accepted.
    peer->send_serial(vz::sim::kline7, std::vector<uint8_t>{0x03, 0x03, 0x09, 0x03});
    EXPECT_FALSE(peer->wait_heard(2, 50ms)) << "an acknowledge with the wrong counter";
    peer->send_serial(vz::sim::kline7, ack_2);
    got = heard(1);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, blocks[1]);
    peer->send_serial(vz::sim::kline7, std::vector<uint8_t>{0x03, 0x04, 0x09, 0x03});
    got = heard(2);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, (std::vector<uint8_t>{0x03, 0x05, 0x09, 0x03})) << "its own acknowledge ends the start-up";
    peer->send_serial(vz::sim::kline7, std::vector<uint8_t>{0x04, 0x06, 0x29, 0x01, 0x03});
    got = heard(3);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, (std::vector<uint8_t>{0x03, 0x07, 0x09, 0x03}));
}

TEST_F(SerialNetworkTest, TheEchoByteUnitGivesUpOnALateAcknowledge)
{
    // With an acknowledge wait of 0 ms every acknowledge is late. After the first block the unit
    // drops the exchange and ignores later blocks until it is initialised again.
    AttachedSerialUnit unit(vehicle(), SerialUnitKind::echo_byte, vz::sim::kline7, /*ack_wait=*/0ms);
    ASSERT_TRUE(vehicle().five_baud_wake_up(vz::sim::kline7, 0x33, peer.get()));
    ASSERT_TRUE(heard(0));
    peer->send_serial(vz::sim::kline7, std::vector<uint8_t>{0x03, 0x02, 0x09, 0x03});
    EXPECT_FALSE(peer->wait_heard(2, 50ms));
    peer->send_serial(vz::sim::kline7, std::vector<uint8_t>{0x04, 0x06, 0x29, 0x01, 0x03});
    EXPECT_FALSE(peer->wait_heard(2, 50ms)) << "it waits for a new initialisation";
}

} // namespace
