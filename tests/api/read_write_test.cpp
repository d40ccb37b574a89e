// PassThruReadMsgs and PassThruWriteMsgs on CAN channels: frames through the device's filters, the
// caller's counts and timeouts, loopback, the loss report, and the argument checks in their order.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "can_api_on_sim.h"
#include "passthru/device/channel_base.h"
#include "sim/bus_peers.h"
#include "sim/device_frames.h"
#include "sim/transmit_script.h"

namespace {

using namespace api_test;
using std::chrono::milliseconds;

class ReadWrite : public CanApiOnSim {
protected:
    // Holds a read's result, the messages trimmed to the count the call returned, that count, and
    // how long the call took.
    struct Read {
        Result result;
        std::vector<PASSTHRU_MSG> messages;
        uint32_t count;
        milliseconds took;
    };
    Read read(uint32_t channel_id, uint32_t wanted, uint32_t timeout)
    {
        // The buffer has at least one element, so data() is a real pointer even when wanted is 0,
        // and at most 16.
        std::vector<PASSTHRU_MSG> buffer(wanted == 0 ? 1 : std::min<uint32_t>(wanted, 16));
        uint32_t count = wanted;
        const auto start = std::chrono::steady_clock::now();
        const Result r = result_of(pass_thru_read_msgs(channel_id, buffer.data(), &count, timeout));
        const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
        // Keeps only the messages the call reported, never more than the buffer holds.
        buffer.resize(std::min<size_t>(count, buffer.size()));
        return {r, buffer, count, took};
    }
    // Passes the vector's size as the count; when sent is given, it receives the count the call
    // wrote back.
    Result write(uint32_t channel_id, std::vector<PASSTHRU_MSG> messages, uint32_t timeout, uint32_t* sent = nullptr)
    {
        uint32_t count = static_cast<uint32_t>(messages.size());
        const Result r = result_of(pass_thru_write_msgs(channel_id, messages.data(), &count, timeout));
        if (sent)
            *sent = count;
        return r;
    }
    // Sends the frame from the vehicle side on can6_14, as another unit on the bus would.
    void put_on_bus(uint32_t id, std::initializer_list<uint8_t> data = {0x02, 0x41, 0x00})
    {
        vehicle().transmit(vz::sim::can6_14, can_frame(id, data));
    }
};

TEST_F(ReadWrite, OnlyWhatThePassFiltersLetThroughAndNoBlockedFrame)
{
    const uint32_t channel_id = connected_can(CAN_ID_BOTH);
    // Without a pass filter nothing arrives.
    put_on_bus(0x7E8);
    EXPECT_EQ(read(channel_id, 1, 0).result, (Result{ERR_BUFFER_EMPTY, "Zero messages received"}));

    ASSERT_EQ(pass_only(channel_id, 0x7E8), Result{});
    // With mask 0xFFFFFFF0 and pattern 0x7E0, IDs 0x7E0 to 0x7EF pass; 0x7DF masks to 0x7D0 and
    // does not.
    ASSERT_EQ(start_filter(channel_id, PASS_FILTER, 0xFFFFFFF0, 0x7E0), Result{});
    // 0x7E9 passes the range filter but is blocked exactly here. Of the four frames, only 0x7E8
    // and 0x7E0 arrive, so a read of 3 times out with 2.
    ASSERT_EQ(start_filter(channel_id, BLOCK_FILTER, 0xFFFFFFFF, 0x7E9), Result{});
    put_on_bus(0x7E9);
    put_on_bus(0x7DF);
    put_on_bus(0x7E8, {0x03, 0x41, 0x00, 0xBE});
    put_on_bus(0x7E0);
    const Read got = read(channel_id, 3, 200);
    EXPECT_EQ(got.result, (Result{ERR_TIMEOUT, "Only read 2 of 3 messages"}));
    ASSERT_EQ(got.count, 2u);
    EXPECT_EQ(id_of(got.messages[0]), 0x7E8u);
    EXPECT_EQ(got.messages[0].ProtocolID, static_cast<uint32_t>(CAN));
    EXPECT_EQ(got.messages[0].RxStatus, 0u);
    // Eight bytes: the four ID bytes plus the four data bytes, which puts 0xBE in Data[7].
    EXPECT_EQ(got.messages[0].DataSize, 8u);
    EXPECT_EQ(got.messages[0].Data[7], 0xBE);
    EXPECT_EQ(id_of(got.messages[1]), 0x7E0u);

    // A 29-bit frame carries CAN_29BIT_ID in its RxStatus.
    ASSERT_EQ(start_filter(channel_id, PASS_FILTER, 0, 0x100), Result{});
    // With a zero mask and a zero pattern, every ID masks to the pattern, so any 29-bit frame
    // passes.
    PASSTHRU_MSG mask = can_msg(CAN, 0, {}, CAN_29BIT_ID), pattern = can_msg(CAN, 0, {}, CAN_29BIT_ID);
    uint32_t filter_id = 0;
    ASSERT_EQ(result_of(pass_thru_start_msg_filter(channel_id, PASS_FILTER, &mask, &pattern, nullptr, &filter_id)),
              Result{});
    put_on_bus(0x18DAF110);
    const Read wide = read(channel_id, 1, 1000);
    ASSERT_EQ(wide.result, Result{});
    EXPECT_EQ(wide.messages[0].RxStatus, static_cast<uint32_t>(CAN_29BIT_ID));
    EXPECT_EQ(id_of(wide.messages[0]), 0x18DAF110u);
}

TEST_F(ReadWrite, AWrittenFrameGoesOnTheBusAndLoopbackEchoesIt)
{
    const uint32_t channel_id = connected_can();
    auto peer = vz::sim::BusPeer::attach(vehicle());
    // Seeding sent with the sentinel shows that the write really stored its count.
    uint32_t sent = untouched;
    EXPECT_EQ(write(channel_id, {can_msg(CAN, 0x7E0, {0x02, 0x01, 0x00})}, 500, &sent), Result{});
    EXPECT_EQ(sent, 1u);
    ASSERT_TRUE(peer->wait_heard(1, milliseconds(2000)));
    EXPECT_EQ(peer->heard()[0].frame, can_frame(0x7E0, {0x02, 0x01, 0x00}));
    // Loopback off: no echo.
    EXPECT_EQ(read(channel_id, 1, 0).result.code, ERR_BUFFER_EMPTY);

    // The reader thread handles the last report after it let the write return: once it has, the write
    // left no record, and no echo of it can come.
    ASSERT_TRUE(device_test::eventually([&] { return find_channel(channel_id)->loopbackBuf.held.load() == 0; }));
    // Turns loopback on through the channel object directly rather than through the API.
    find_channel(channel_id)->set_config(SCONFIG{LOOPBACK, 1});
    EXPECT_EQ(write(channel_id, {can_msg(CAN, 0x7E0, {0x02, 0x09, 0x02}), can_msg(CAN, 0x7E1)}, 500, &sent), Result{});
    EXPECT_EQ(sent, 2u);
    const Read echoes = read(channel_id, 2, 1000);
    ASSERT_EQ(echoes.result, Result{});
    EXPECT_EQ(echoes.messages[0].RxStatus, static_cast<uint32_t>(TX_MSG_TYPE));
    EXPECT_EQ(id_of(echoes.messages[0]), 0x7E0u);
    // The four ID bytes plus the three data bytes.
    EXPECT_EQ(echoes.messages[0].DataSize, 7u);
    EXPECT_EQ(id_of(echoes.messages[1]), 0x7E1u);
    peer->detach();
}

TEST_F(ReadWrite, AnUnacknowledgedFrameEndsTheWriteWithItsCount)
{
    const uint32_t channel_id = connected_can();
    uint32_t sent = untouched;
    // With Timeout 0 the count is what the device queued.
    EXPECT_EQ(write(channel_id, {can_msg(CAN, 0x7E0), can_msg(CAN, 0x7E1)}, 0, &sent), Result{});
    EXPECT_EQ(sent, 2u);
    // The bus stops acknowledging, so no frame completes; with a 200 ms Timeout the write reports
    // 0 of 2 sent.
    vehicle().set_acknowledged(vz::sim::can6_14, false);
    EXPECT_EQ(write(channel_id, {can_msg(CAN, 0x7E0), can_msg(CAN, 0x7E0)}, 200, &sent),
              (Result{ERR_TIMEOUT, "Only sent 0 of 2 messages"}));
    EXPECT_EQ(sent, 0u);
}

// A device whose transmit queue is full (two messages, a busy bus) refuses the third message of a
// write; the library sends it again only once the device reports a message sent, which makes room.
// Until then, and to the write's end when no room comes, nothing more reaches the device.
TEST_F(ReadWrite, AFullDeviceQueueIsWrittenAgainOnlyAfterAReportAndNothingIsLost)
{
    const uint32_t channel_id = connected_can();
    auto peer = vz::sim::BusPeer::attach(vehicle());
    vz::sim::TransmitScript& transmit = devices[0].firmware->transmit();
    // Room for two messages, so the third message of a five-message write is refused.
    transmit.set_queue_depth(2);
    // Collects the min_tid of each outbound data frame the device received, in arrival order.
    const auto written_indexes = [&] {
        std::vector<uint16_t> indexes;
        for (const vz::sim::Frame& frame : devices[0].device->frames_received()) {
            const wire::cWireHeader header = wire::cWireHeader::read(frame.data());
            if (header.command == wire::cOutboundData)
                indexes.push_back(header.min_tid);
        }
        return indexes;
    };
    std::vector<PASSTHRU_MSG> messages;
    for (uint8_t i = 0; i < 5; ++i)
        messages.push_back(can_msg(CAN, 0x7E0, {i}));

    // While transmission is held, the two queued messages stay in the queue and no report of a
    // sent message comes.
    transmit.hold(true);
    devices[0].device->clear_frames_received();
    uint32_t sent = untouched;
    auto writing = std::async(std::launch::async, [&] { return write(channel_id, messages, 2000, &sent); });
    // The device refused index 3 (the third message) and dropped those after it; the library knows it.
    ASSERT_TRUE(device_test::eventually([&] { return find_channel(channel_id)->tx_queue_full.load() == 1; }));
    // Indexes count down: the first message carries 5 and the third carries 3, which matches the
    // refused index in the comment above.
    EXPECT_EQ(written_indexes(), (std::vector<uint16_t>{5, 4, 3, 2, 1}));
    // Releasing the hold lets the device send and report, which is the report the library waits
    // for before resending.
    transmit.hold(false);
    EXPECT_EQ(writing.get(), Result{});
    EXPECT_EQ(sent, 5u);
    // The refused message and those after it went once more, after the first report.
    EXPECT_EQ(written_indexes(), (std::vector<uint16_t>{5, 4, 3, 2, 1, 3, 2, 1}));
    // All five messages reach the bus in their original order despite the resend.
    ASSERT_TRUE(peer->wait_heard(5, milliseconds(2000)));
    for (uint8_t i = 0; i < 5; ++i)
        EXPECT_EQ(peer->heard()[i].frame, can_frame(0x7E0, {i}));

    // No room before the messages' Timeout: the device reports the first one timed out, and the write
    // ends there, having sent nothing more.
    transmit.hold(true);
    devices[0].device->clear_frames_received();
    EXPECT_EQ(write(channel_id, messages, 50, &sent), (Result{ERR_TIMEOUT, "Only sent 0 of 5 messages"}));
    // Only the first pass of indexes was written; nothing was resent.
    EXPECT_EQ(written_indexes(), (std::vector<uint16_t>{5, 4, 3, 2, 1}));
    transmit.hold(false);
    peer->detach();
}

TEST_F(ReadWrite, ReadCountsAndTimeouts)
{
    const uint32_t channel_id = connected_can();
    ASSERT_EQ(pass_only(channel_id, 0x7E8), Result{});

    // An empty queue: at once with Timeout 0, after the timeout otherwise (a timed read never ends early).
    Read r = read(channel_id, 1, 0);
    EXPECT_EQ(r.result, (Result{ERR_BUFFER_EMPTY, "Zero messages received"}));
    EXPECT_EQ(r.count, 0u);
    r = read(channel_id, 1, 50);
    EXPECT_EQ(r.result.code, ERR_BUFFER_EMPTY);
    // The timed read on an empty queue lasted at least its full 50 ms.
    EXPECT_GE(r.took, milliseconds(50));

    // Two of five within the timeout.
    vehicle().inject_after(milliseconds(10), vz::sim::can6_14, can_frame(0x7E8, {1}), 2);
    r = read(channel_id, 5, 150);
    EXPECT_EQ(r.result, (Result{ERR_TIMEOUT, "Only read 2 of 5 messages"}));
    EXPECT_EQ(r.count, 2u);

    // The same with Timeout 0 is a success with what is there.
    put_on_bus(0x7E8);
    put_on_bus(0x7E8);
    // Waits until both frames are in the channel's buffer, so the Timeout 0 read finds them.
    ASSERT_TRUE(device_test::eventually([&] { return find_channel(channel_id)->messageBuf.held.load() == 2; }));
    r = read(channel_id, 5, 0);
    EXPECT_EQ(r.result, Result{});
    EXPECT_EQ(r.count, 2u);

    // The wanted count must be 1 to 10,000.
    for (uint32_t wanted : {0u, 10001u}) {
        PASSTHRU_MSG one{};
        uint32_t count = wanted;
        const Result got = result_of(pass_thru_read_msgs(channel_id, &one, &count, 0));
        EXPECT_EQ(got.code, ERR_FAILED);
        // The rfind at position 0 checks that the message text starts with this prefix.
        EXPECT_EQ(got.text.rfind("Value NumMsgs (" + std::to_string(wanted) + ") is unresonable. Is pNumMsgs (", 0), 0u)
            << got.text;
        EXPECT_EQ(count, 0u);
    }
    // 10,000 is accepted; on an empty queue the call reports ERR_BUFFER_EMPTY rather than
    // ERR_FAILED.
    std::vector<PASSTHRU_MSG> many(10000);
    uint32_t count = 10000;
    EXPECT_EQ(result_of(pass_thru_read_msgs(channel_id, many.data(), &count, 0)).code, ERR_BUFFER_EMPTY);
}

TEST_F(ReadWrite, ALossIsReportedOnceWithTheMessagesRead)
{
    const uint32_t channel_id = connected_can();
    ASSERT_EQ(pass_only(channel_id, 0x7E8), Result{});
    put_on_bus(0x7E8);
    // The device reports that it lost a message.
    devices[0].firmware->send_unsolicited(vz::sim::indication_frame(cValdraAddress{1, 5}, 281, 0));
    ASSERT_TRUE(device_test::eventually([&] { return find_channel(channel_id)->rx_overflow.load() != 0; }));
    Read r = read(channel_id, 1, 1000);
    // The loss comes back with the message that was read, and rx_overflow is cleared. The next
    // read then succeeds normally, so the loss is reported once.
    EXPECT_EQ(r.result, (Result{ERR_BUFFER_OVERFLOW, "The data buffer overflowed, messages were lost."}));
    EXPECT_EQ(r.count, 1u);
    EXPECT_EQ(find_channel(channel_id)->rx_overflow.load(), 0);
    put_on_bus(0x7E8);
    r = read(channel_id, 1, 1000);
    EXPECT_EQ(r.result, Result{});
    EXPECT_EQ(r.count, 1u);
}

TEST_F(ReadWrite, AReadEndsWhenTheDeviceGoesAway)
{
    const uint32_t channel_id = connected_can();
    ASSERT_EQ(pass_only(channel_id, 0x7E8), Result{});
    // Unplugging 30 ms into a 5000 ms read must end the read early, well under 4000 ms, with
    // ERR_DEVICE_NOT_CONNECTED.
    vehicle().run_after(milliseconds(30), [&] { devices[0].device->unplug(); });
    const Read r = read(channel_id, 1, 5000);
    EXPECT_EQ(r.result.code, ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(r.count, 0u);
    EXPECT_LT(r.took, milliseconds(4000));
}

TEST_F(ReadWrite, TheReadsEntryLineEndsWithItsMessagesOrItsRefusal)
{
    const uint32_t channel_id = connected_can();
    ASSERT_EQ(pass_only(channel_id, 0x7E8), Result{});
    const std::string id = std::to_string(channel_id);
    device_test::LogCapture log;
    // Nothing read: the closing line follows on the entry's line.
    read(channel_id, 1, 0);
    // A message: the entry line ends, the message follows.
    put_on_bus(0x7E8);
    read(channel_id, 1, 1000);
    // A refused handle ends the entry line first.
    read(77, 1, 0);
    std::vector<std::string> lines;
    const std::string text = log.text();
    // Splits the captured log at CRLF; any text after the last CRLF is dropped.
    for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    // Returns the index of the first "<< " entry line for PTReadMsgs on the given channel that
    // also contains rest, or lines.size() when none matches.
    const auto entry = [&](const std::string& channel, const std::string& rest) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].rfind("<< ", 0) == 0 && lines[i].find("PTReadMsgs(" + channel + ", ") != std::string::npos &&
                lines[i].find(rest) != std::string::npos)
                return i;
        return lines.size();
    };
    const auto ends_with = [](const std::string& line, const std::string& tail) {
        return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    };
    // The trailing spaces match only when the return text continues on the entry's own line.
    const size_t empty = entry(id, ", 1, 0)   ");
    ASSERT_LT(empty, lines.size()) << text;
    EXPECT_TRUE(ends_with(lines[empty], "s Returning 16:BUFFER_EMPTY 'Zero messages received'")) << lines[empty];
    const size_t one = entry(id, ", 1, 1000)");
    ASSERT_LT(one + 1, lines.size()) << text;
    EXPECT_TRUE(ends_with(lines[one], ", 1, 1000)")) << lines[one];
    // The message line starts directly on the line after the entry.
    EXPECT_EQ(lines[one + 1].rfind("   Msg[0] ", 0), 0u) << lines[one + 1];
    const size_t refused = entry("77", ", 1, 0)");
    ASSERT_LT(refused + 1, lines.size()) << text;
    EXPECT_TRUE(ends_with(lines[refused], ", 1, 0)")) << lines[refused];
    EXPECT_TRUE(ends_with(lines[refused + 1], "s Returning 2:ERR_INVALID_CHANNEL_ID 'ChannelID 77 is invalid'"))
        << lines[refused + 1];
}

TEST_F(ReadWrite, ArgumentChecksInTheirOrder)
{
    add_second_board();
    const uint32_t channel_id = connected_can();
    const uint32_t device_id = globals().devices.begin()->first;
    uint32_t ps_id = 0;
    ASSERT_EQ(connect(device_id, CAN_PS, ps_id), Result{});
    PASSTHRU_MSG msgs[3] = {can_msg(CAN, 0x7E0), can_msg(CAN, 0x7E0), can_msg(CAN, 0x7E0)};
    // An unreasonable size on the second message, used later to check the DataSize check and the
    // text it reports.
    msgs[1].DataSize = 4129;
    PASSTHRU_MSG uart[2] = {can_msg(UART_ECHO_BYTE_PS, 0), can_msg(UART_ECHO_BYTE_PS, 0)};
    const std::string pins = "Need to set J1962_PINS first";
    struct Case {
        const char* name;
        uint32_t channel;
        PASSTHRU_MSG* messages;
        bool with_count;
        uint32_t count;
        Result expected;
    };
    // Each case pairs two faults or states that one check is reached before another, so the
    // expected error shows which check runs first.
    const Case cases[] = {
        {"unknown channel before a null count", 77, msgs, false, 0, {ERR_INVALID_CHANNEL_ID, "ChannelID 77 is invalid"}},
        {"no pins before the count", ps_id, msgs, false, 0, {ERR_PIN_INVALID, pins}},
        {"null count", channel_id, msgs, false, 0, {ERR_NULL_PARAMETER, "Parameter pNumMsgs cannot be NULL"}},
        {"null messages", channel_id, nullptr, true, 1, {ERR_NULL_PARAMETER, "Parameter pMsg cannot be NULL"}},
        {"UART_ECHO_BYTE_PS takes one", channel_id, uart, true, 2,
         {ERR_EXCEEDED_LIMIT, "UART_ECHO_BYTE_PS only supports 1 message in PassThruWriteMsgs (2)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t count = c.count;
        EXPECT_EQ(result_of(pass_thru_write_msgs(c.channel, c.messages, c.with_count ? &count : nullptr, 0)), c.expected);
        // The unknown channel and the pin cases are skipped for reads. For the UART case the read
        // only finds an empty queue, since the one-message limit applies to writes.
        if (c.channel != 77 && c.expected.code != ERR_PIN_INVALID) {
            count = c.count;
            EXPECT_EQ(result_of(pass_thru_read_msgs(c.channel, c.messages, c.with_count ? &count : nullptr, 0)).code,
                      c.expected.code == ERR_EXCEEDED_LIMIT ? ERR_BUFFER_EMPTY : c.expected.code);
        }
        // The null-count cases start at 0 and are not written; every other refused call leaves the
        // count at 0.
        EXPECT_EQ(count, 0u);
    }
    // The message array holds the unreasonable size, so its address is the one shown.
    uint32_t count = 3;
    // Three messages with msgs[1] oversized: the error names index 1, its size 4129, and the
    // array's address.
    const Result oversized = result_of(pass_thru_write_msgs(channel_id, msgs, &count, 0));
    EXPECT_EQ(oversized.code, ERR_INVALID_MSG);
    EXPECT_EQ(oversized.text, device_test::narrow(wfmt(
                                  L"Value pMsg[%d].DataSize (%ld) is unreasonable. Is pNumMsgs (%p) a bogus pointer?", 1,
                                  4129, static_cast<const void*>(msgs))));
    EXPECT_EQ(count, 0u);
    count = 0;
    // A count of 0 is refused outright.
    EXPECT_EQ(result_of(pass_thru_write_msgs(channel_id, msgs, &count, 0)).code, ERR_FAILED);
    // A refused message stops the write there.
    PASSTHRU_MSG checked[2] = {can_msg(CAN, 0x7E0), can_msg(CAN, 0x800)};
    count = 2;
    EXPECT_EQ(result_of(pass_thru_write_msgs(channel_id, checked, &count, 500)),
              (Result{ERR_INVALID_MSG, "Data[0:3] must be 0x00000000-0x000007FF for an 11-bit CAN channel"}));
    EXPECT_EQ(count, 1u);

    // Once the device's connection is marked broken, both the write and the read are refused with
    // the same result, and the read's count comes back as 0.
    device_of(device_id).state.connection_broken();
    const Result broken{ERR_DEVICE_NOT_CONNECTED, "Device not connected or connection broken"};
    count = 1;
    EXPECT_EQ(result_of(pass_thru_write_msgs(channel_id, checked, &count, 0)), broken);
    count = 1;
    EXPECT_EQ(result_of(pass_thru_read_msgs(channel_id, checked, &count, 0)), broken);
    EXPECT_EQ(count, 0u);
}

} // namespace
