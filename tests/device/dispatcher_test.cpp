// The inbound frame dispatcher: replies to the response queue, data and indications to the channel
// at the source address, pending table additions and receive-queue clears, frames it cannot route.
#include <gtest/gtest.h>

#include <sstream>

#include "passthru/common/errors.h"
#include "passthru/device/dispatcher.h"
#include "passthru/link/response_wait.h"
#include "support/caught_error.h"
#include "support/device_on_sim.h"
#include "support/recording_channel.h"
#include "sim/device_frames.h"
#include "support/channel_addresses.h"

using namespace device_test;

namespace {

using vz::test::can_address;
using vz::test::kline_address;
// No fixture channel is registered at this address, so a frame from it has no channel to go to.
// Replies from it are still expected on the response queue.
constexpr cValdraAddress nobody{2, 9};

// Builds a zero-filled frame of `length` bytes and writes a header addressed to the PC at its
// start. Bytes the caller does not set afterwards stay zero, so the status word at byte 12 reads
// zero unless a test puts one there.
Frame header_frame(uint16_t command, cValdraAddress from, uint16_t tid, uint16_t min_tid, size_t length)
{
    Frame frame(length, 0);
    wire::cWireHeader header;
    header.destination = wire::pc_address;
    header.source = from;
    header.command = command;
    header.maj_tid = tid;
    header.min_tid = min_tid;
    header.write(frame.data());
    return frame;
}

// A 20-byte indication with the code at byte 12 and a time value at byte 16. That is the shortest
// indication the dispatcher takes: 19 bytes is refused as too short below. Note that min_tid is
// the third argument and tid defaults to zero.
Frame indication(cValdraAddress from, int32_t code, uint16_t min_tid, uint16_t tid = 0)
{
    Frame frame = header_frame(wire::cIndication, from, tid, min_tid, 20);
    wire::put_u32(frame.data() + 12, static_cast<uint32_t>(code));
    wire::put_u32(frame.data() + 16, 123456);
    return frame;
}

// Every data frame built here carries the same two fixed numbers; only the source and the bytes
// vary.
Frame inbound(cValdraAddress from, std::initializer_list<uint8_t> data)
{
    return vz::sim::inbound_data_frame(from, 0, 777, data.begin(), data.size());
}

// The device is never connected and has no reader thread. Each test calls the dispatcher itself on
// the test thread, so every routing effect can be checked as soon as dispatch returns.
class Dispatcher : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The dispatcher finds a channel by the frame's source address, so both channels are
        // registered before any frame arrives. TearDown unregisters them before the members are
        // destroyed.
        can.register_address();
        kline.register_address();
    }
    void TearDown() override
    {
        can.unregister_address();
        kline.unregister_address();
    }

    // Runs the dispatcher as the reader thread would, with the frame's bytes, its length and this
    // fixture's device.
    void dispatch(const Frame& frame) { dispatch_inbound_frame(frame.data(), static_cast<uint32_t>(frame.size()), device); }

    // Every record on the response queue, oldest first; the queue is empty afterwards.
    std::vector<Frame> queued()
    {
        std::vector<Frame> frames;
        uint8_t buffer[256];
        for (;;) {
            // A deadline of zero ms makes the read return at once on an empty queue. A result of
            // zero or less ends the drain, so this never blocks.
            const int32_t n = device.respFifo.data_obtain(queue_deadline_after_ms(0), buffer, sizeof buffer);
            if (n <= 0)
                return frames;
            frames.emplace_back(buffer, buffer + n);
        }
    }

    // Declared before the channels, which take its address. Members are destroyed in reverse
    // order, so the channels go before the device.
    cPassThruDevice device{0, 7, L"USB\\DISPATCH\\TEST"};
    RecordingChannel can{&device, 10, CAN, can_address};
    RecordingChannel kline{&device, 11, ISO9141, kline_address, {7, 15}};
};

TEST_F(Dispatcher, RepliesGoToTheResponseQueue)
{
    // Each of these command codes is expected on the response queue whole and unchanged, even from
    // an address no channel holds. queued() drains after every dispatch, so each comparison sees
    // just the one frame.
    const uint16_t replies[] = {0x0001, 0x8003, 0x8005, 0x8006, 0x8007, 0x8008, 0x800B, 0x800C, 0x800D, 0x800E,
                                0x8010, 0x8011, 0x8012, 0x8013, 0x8014, 0x8015, 0x8100, 0x8102, 0x8103, 0x8109,
                                0x810A, 0x810B, 0x810C, 0x8112, 0x8118};
    for (const uint16_t command : replies) {
        SCOPED_TRACE(command);
        const Frame reply = header_frame(command, nobody, 5, 0, 24);
        dispatch(reply);
        EXPECT_EQ(queued(), std::vector<Frame>{reply});
    }
    EXPECT_TRUE(can.deliveries().empty());
}

TEST_F(Dispatcher, DataAndIndicationsReachTheChannelAtTheSourceAddress)
{
    const Frame data = inbound(kline_address, {0x68, 0x6A, 0xF1});
    dispatch(data);
    // The indication comes from can_address and the data frame from kline_address, so each channel
    // should get exactly one delivery.
    dispatch(indication(can_address, 267, 0));
    ASSERT_EQ(kline.deliveries().size(), 1u);
    EXPECT_EQ(kline.deliveries()[0].kind, "data");
    // The body from byte 12, with its own length.
    EXPECT_EQ(kline.deliveries()[0].bytes, Frame(data.begin() + 12, data.end()));
    ASSERT_EQ(can.deliveries().size(), 1u);
    EXPECT_EQ(can.deliveries()[0].kind, "indication");
    // An indication is delivered whole, header included: 20 bytes.
    EXPECT_EQ(can.deliveries()[0].bytes.size(), 20u);
}

TEST_F(Dispatcher, OnlyTransmitReportsAreQueuedForACaller)
{
    // No caller waits for any other indication: queued, they would fill the response queue.
    struct Case {
        int32_t code;
        bool queued;
    };
    // Nine codes stay off the response queue and four are queued. Every case uses index 1, which
    // the next test shows makes a transmit report awaited, so a code kept off the queue here is
    // kept off by its code alone.
    const Case cases[] = {
        {wire::iMsgTxDonePeriodic, false}, {wire::iMsgRxMsgLost, false},   {wire::iMsgRxQueueOvflw, false},
        {wire::iMsgTxDoneSegment, false},  {wire::iMsgTxDoneFC, false},    {wire::iMsgRxStart, false},
        {wire::iMsgRxBreakStart, false},   {wire::iMsgRxCFTimeout, false}, {wire::iBusOff, false},
        {wire::iMsgDiscardedNoAck, true},  {wire::iMsgTimeout, true},      {wire::iMsgTxFCTimeout, true},
        {wire::iMsgTxDone, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const size_t before = can.deliveries().size();
        dispatch(indication(can_address, c.code, 1, 4));
        // Every indication, queued or not, reaches the channel.
        ASSERT_EQ(can.deliveries().size(), before + 1);
        EXPECT_EQ(can.deliveries().back().kind, "indication");
        // queued() empties the queue each time, so the count belongs to this case alone.
        EXPECT_EQ(queued().size(), c.queued ? 1u : 0u);
    }
}

TEST_F(Dispatcher, TransmitReportsReachTheQueueOnlyWhenAwaited)
{
    // A reply to an outbound data request, with the queue-full status at byte 12. Being a reply,
    // it is itself queued in every step where it appears.
    Frame queue_full = header_frame(wire::cOutboundData | wire::reply_bit, can_address, 9, 0, 20);
    wire::put_u32(queue_full.data() + 12, wire::eMsgDiscardedQueueFull);
    struct Step {
        Frame frame;
        bool queued;
    };
    // Traced: a report with index 3 is dropped and one with index 1 is queued. After a queue-full
    // reply, the next report is queued whatever it is: index 3, index 1, a NoAck failure or a
    // timeout. The report after that falls back to the index rule, so indexes 3 and 2 are dropped
    // again.
    const Step steps[] = {
        {indication(can_address, wire::iMsgTxDone, 3), false},
        {indication(can_address, wire::iMsgTxDone, 1), true},
        // A full device queue makes the next report awaited whatever its index, and only that one.
        {queue_full, true},
        {indication(can_address, wire::iMsgTxDone, 3), true},
        {indication(can_address, wire::iMsgTxDone, 2), false},
        // A batch's last report answers the full queue's request as well.
        {queue_full, true},
        {indication(can_address, wire::iMsgTxDone, 1), true},
        {indication(can_address, wire::iMsgTxDone, 3), false},
        // So does a failure report: the message left the device's queue all the same.
        {queue_full, true},
        {indication(can_address, wire::iMsgDiscardedNoAck, 3), true},
        {indication(can_address, wire::iMsgTxDone, 3), false},
        {queue_full, true},
        {indication(can_address, wire::iMsgTimeout, 2), true},
        {indication(can_address, wire::iMsgTxDone, 2), false},
    };
    size_t handled = 0;
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        dispatch(steps[i].frame);
        EXPECT_EQ(queued().size(), steps[i].queued ? 1u : 0u);
        // Bytes 4 and 5 hold the command that header_frame wrote. Only indications reach the
        // channel, so only they raise the expected delivery count.
        if (wire::get_u16(steps[i].frame.data() + 4) == wire::cIndication) {
            ++handled;
            // The channel handles a report before a waiting writer can see it.
            ASSERT_FALSE(can.deliveries().empty());
            // replies_queued records how many records were on the response queue when the channel
            // got the report. Zero means a report is queued, if at all, only after the channel
            // handled it.
            EXPECT_EQ(can.deliveries().back().replies_queued, 0u);
        }
        EXPECT_EQ(can.deliveries().size(), handled);
    }
    // Each queue-full reply was followed by a report that answered it, so the channel's mark is
    // expected back at zero.
    EXPECT_EQ(can.tx_queue_full.load(), 0);
}

TEST_F(Dispatcher, AFullResponseQueueNeverLosesATransactionsAnswer)
{
    // Nobody reads the response queue between transactions: more periodic reports than it holds, or
    // transmit reports of writes that no longer wait, arrive before a transaction's answer. The
    // transaction's wait must still find the answer.
    TimingScope timing_scope;
    // Bounds the wait for the answer, so a lost answer fails the test after 200 ms instead of
    // hanging.
    timing().transaction_ms = 200;
    // The request the wait matches replies against: a GetValue to the main board with transaction
    // id 0x42, the same id the answer carries.
    uint8_t request[wire::header_size] = {};
    wire::cWireHeader sent;
    sent.destination = wire::main_board;
    sent.source = wire::pc_address;
    sent.command = wire::cGetValue;
    sent.maj_tid = 0x42;
    sent.write(request);
    const Frame answer = reply_to(wire::cGetValue, wire::main_board, 0x42, wire::eSuccess, 24);
    // One 20-byte report more than the queue holds with its per-record overhead. Were the capacity
    // 1000 bytes and the overhead 5, that would be 1000 / 25 + 1 = 41 reports.
    const uint32_t to_fill = cVFrameFIFO_wireframe::default_capacity / (20 + record_overhead) + 1;
    // Periodic reports are never queued, while the other two are queued because their index is 1.
    // The answer must be found behind either kind of flood.
    for (const int32_t code : {wire::iMsgTxDonePeriodic, wire::iMsgTxDone, wire::iMsgDiscardedNoAck}) {
        SCOPED_TRACE(code);
        const Frame report = indication(can_address, code, 1, 7);
        for (uint32_t i = 0; i < to_fill; ++i)
            dispatch(report);
        dispatch(answer);
        uint8_t got[wire::reply_buffer_size] = {};
        uint32_t length = 0;
        // caught turns a thrown error into a code and text, so a failed wait is reported with its
        // message instead of ending the test.
        const vz::test::Caught error = vz::test::caught(
            [&] { length = data_block_for_response(device.respFifo, got, request, sizeof got); });
        EXPECT_EQ(error.code, 0u) << error.text;
        EXPECT_EQ(Frame(got, got + length), answer);
        // The wait leaves nothing behind, so the next code starts from an empty queue.
        EXPECT_TRUE(queued().empty());
    }
}

TEST_F(Dispatcher, UnroutableFramesAreLoggedAndDropped)
{
    LogCapture log;
    struct Case {
        const char* name;
        Frame frame;
        const char* reason;
    };
    Frame full_from_nobody = header_frame(wire::cOutboundData | wire::reply_bit, nobody, 4, 0, 20);
    wire::put_u32(full_from_nobody.data() + 12, wire::eMsgDiscardedQueueFull);
    // Length limits traced: 11 bytes is shorter than a header. An inbound data frame needs 24
    // bytes to hold its body head, and an indication needs 20 to hold its time. Even the
    // queue-full reply from nobody is dropped, not queued.
    const Case cases[] = {
        {"data from nobody", inbound(nobody, {1, 2}), "Unknown source address"},
        {"indication from nobody", indication(nobody, 267, 0), "Unknown source address"},
        {"queue full from nobody", full_from_nobody, "Unknown source address"},
        {"unhandled command", header_frame(0x0002, can_address, 0, 0, 20), "Unhandled command"},
        {"shorter than a header", Frame(11, 0), "Frame too short"},
        {"data without its body head", header_frame(wire::cInboundData, can_address, 0, 0, 23), "Frame too short"},
        {"indication without its time", header_frame(wire::cIndication, can_address, 0, 0, 19), "Frame too short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case's message is searched for only in the log text written after that case began.
        const size_t before = log.text().size();
        dispatch(c.frame);
        EXPECT_TRUE(queued().empty());
        EXPECT_NE(log.text().find(std::string("!! ERROR UNHANDLED FRAME: ") + c.reason, before), std::string::npos);
    }
    EXPECT_TRUE(can.deliveries().empty());
    EXPECT_TRUE(kline.deliveries().empty());
}

TEST_F(Dispatcher, ConfirmedPeriodicAdditionIsStoredBeforeTheReplyIsQueued)
{
    PASSTHRU_MSG message{};
    message.DataSize = 3;
    message.Data[0] = 0x3E;
    // Opens a pending periodic addition under transaction id 42 with message id 901. The message
    // is passed by pointer, so it must still exist when the confirmation arrives.
    device.pending_begin(42, {pending_periodic, 901, &message});

    // Another transaction's reply leaves the pending addition alone.
    Frame other = header_frame(wire::cTableAddEntry | wire::reply_bit, can_address, 41, 0, 24);
    // Transaction 41 is not the pending one.
    dispatch(other);
    EXPECT_EQ(device.pending_tid(), 42);
    EXPECT_TRUE(can.deliveries().empty());

    Frame reply = header_frame(wire::cTableAddEntry | wire::reply_bit, can_address, 42, 0, 24);
    // The confirmation carries the device's handle for the entry at byte 20, which is why this
    // frame is 24 bytes long.
    wire::put_u32(reply.data() + 20, 0x55);
    dispatch(reply);
    ASSERT_EQ(can.deliveries().size(), 1u);
    EXPECT_EQ(can.deliveries()[0].kind, "periodic");
    EXPECT_EQ(can.deliveries()[0].hdev, 0x55u);
    EXPECT_EQ(can.deliveries()[0].id, 901u);
    // Only DataSize bytes are copied: three bytes, of which only the first was set.
    EXPECT_EQ(can.deliveries()[0].bytes, (Frame{0x3E, 0, 0}));
    EXPECT_EQ(can.deliveries()[0].replies_queued, 1u);  // only the other transaction's reply
    // The matching reply ends the pending addition.
    EXPECT_EQ(device.pending_tid(), 0);
    // Both replies stay on the response queue for their senders.
    EXPECT_EQ(queued().size(), 2u);

    // The same id again, after the pending addition ended, completes nothing.
    dispatch(reply);
    // Still one delivery, because the id is no longer pending.
    EXPECT_EQ(can.deliveries().size(), 1u);
}

TEST_F(Dispatcher, PendingRequestEndsWithItsReplyWhateverTheStatus)
{
    REPEAT_MSG_SETUP setup{};
    device.pending_begin(17, {pending_repeat, 5, nullptr, &setup});
    Frame refused = header_frame(wire::cTableAddEntry | wire::reply_bit, kline_address, 17, 0, 24);
    // A nonzero status at byte 12 refuses the entry, yet the pending request still ends.
    wire::put_u32(refused.data() + 12, 7);
    dispatch(refused);
    EXPECT_EQ(device.pending_tid(), 0);
    // A later reply that reuses the id adds no phantom entry.
    Frame reused = header_frame(wire::cTableAddEntry | wire::reply_bit, kline_address, 17, 0, 24);
    dispatch(reused);
    // Neither the refusal nor the reused id delivered an entry to the channel.
    EXPECT_TRUE(kline.deliveries().empty());
    EXPECT_EQ(queued().size(), 2u);
}

TEST_F(Dispatcher, RepliesMatchThePendingKind)
{
    // A table reply under the id of a pending receive-queue clear, and the reverse, complete nothing.
    PASSTHRU_MSG message{};
    message.DataSize = 1;
    // One message in the channel's receive queue, which a completed clear would remove.
    ASSERT_TRUE(can.messageBuf.msg_push(message));
    device.pending_begin(8, {pending_rx_clear});
    dispatch(header_frame(wire::cTableAddEntry | wire::reply_bit, can_address, 8, 0, 24));
    // The table reply left the clear pending.
    EXPECT_EQ(device.pending_tid(), 8);
    EXPECT_TRUE(can.deliveries().empty());

    // Ends the clear by hand so that a new pending request can begin.
    device.pending_end(8);
    device.pending_begin(9, {pending_periodic, 1, &message});
    // An ioctl reply under the periodic addition's id neither completes it nor clears the receive
    // queue.
    dispatch(header_frame(wire::cIoctl | wire::reply_bit, can_address, 9, 0, 20));
    EXPECT_EQ(device.pending_tid(), 9);
    EXPECT_EQ(can.messageBuf.held.load(), 1u);
    EXPECT_EQ(queued().size(), 2u);
}

TEST_F(Dispatcher, AcceptedReceiveClearEmptiesTheChannelsQueueBeforeTheReplyIsQueued)
{
    PASSTHRU_MSG message{};
    message.DataSize = 2;
    ASSERT_TRUE(can.messageBuf.msg_push(message));
    // The second push is refused, so the queue is full when the clear is requested.
    ASSERT_FALSE(can.messageBuf.msg_push(message));
    device.pending_begin(30, {pending_rx_clear});
    dispatch(header_frame(wire::cIoctl | wire::reply_bit, can_address, 30, 0, 20));
    // Emptied before the reply is queued, so a sender woken by the reply finds the queue already
    // empty.
    EXPECT_EQ(can.messageBuf.held.load(), 0u);
    EXPECT_EQ(device.pending_tid(), 0);
    EXPECT_EQ(queued().size(), 1u);
}

TEST_F(Dispatcher, ConfirmationTooShortForItsHandleCompletesNothing)
{
    LogCapture log;
    PASSTHRU_MSG message{};
    device.pending_begin(12, {pending_periodic, 3, &message});
    // Twenty bytes end where the handle would start. The pending addition ends, nothing is
    // delivered and the frame is logged as too short.
    dispatch(header_frame(wire::cTableAddEntry | wire::reply_bit, can_address, 12, 0, 20));
    EXPECT_TRUE(can.deliveries().empty());
    EXPECT_EQ(device.pending_tid(), 0);
    // Still queued, so the waiting sender sees the reply at once.
    EXPECT_EQ(queued().size(), 1u);
    EXPECT_TRUE(log.contains("!! ERROR UNHANDLED FRAME: Frame too short"));
}

TEST_F(Dispatcher, FrameDumpShowsHeaderStatusAndBytes)
{
    LogCapture log;
    Frame frame = header_frame(0x0002, {2, 0x1F}, 0xAB, 0x0C, 20);
    // Overwrites the destination the header wrote: bytes 0 and 1 become board 4 and resource 0x22,
    // as the expected dest line shows.
    frame[0] = 4;
    frame[1] = 0x22;
    // 257 is 0x101, which the retval line prints as 101 with its name.
    wire::put_u32(frame.data() + 12, 257);
    dump_unhandled_frame(L"Unhandled command", frame.data(), static_cast<uint32_t>(frame.size()));
    const std::string expected_head = "!! ERROR UNHANDLED FRAME: Unhandled command\r\n"
                                      "   source:  b=02:board-2 r=$1f\r\n"
                                      "   dest:    b=04:board-3 r=$22\r\n"
                                      "   command: 2:cRespString\r\n"
                                      "   maj_tID: $00ab\r\n"
                                      "   min_tID: $000c\r\n"
                                      "   retval:  101:eMsgDiscardedQueueFull\r\n"
                                      "   \\__ ";
    // Only the head is compared; the byte listing after it is not.
    EXPECT_EQ(log.text().substr(0, expected_head.size()), expected_head);
}

TEST_F(Dispatcher, DeviceDumpShowsStateQueuesLinkAndChannels)
{
    std::wostringstream out;
    // A never-connected device with state 0 and an empty response queue.
    dump_device_state(out, device);
    const std::string text = narrow(out.str());
    EXPECT_EQ(text.rfind("----\nDevice: USB\\DISPATCH\\TEST\n  DeviceState 0:DEVICE_NOT_CONNECTED\n"
                         "  Response FIFO has:\n      Contains 0 frames",
                         0),
              0u);
    EXPECT_NE(text.find("  cFIFO is not running\n"), std::string::npos);
    // Channels in address order: board 1 resource 3 before resource 5.
    const size_t kline_at = text.find("  channel 11\n");
    // Channel 11 is the K-line one and channel 10 the CAN one, so this checks address order rather
    // than creation order.
    const size_t can_at = text.find("  channel 10\n");
    ASSERT_NE(kline_at, std::string::npos);
    ASSERT_NE(can_at, std::string::npos);
    EXPECT_LT(kline_at, can_at);
}

TEST_F(Dispatcher, DisconnectErrorDumpsAConnectedDeviceOnly)
{
    LogCapture log;
    { valdraErrorDisconnect error(&device); }
    EXPECT_TRUE(log.contains("----\r\nDevice: USB\\DISPATCH\\TEST\r\n"));
    device.state.connection_broken();
    // After the break, a new error must add nothing to the log.
    const size_t before = log.text().size();
    { valdraErrorDisconnect error(&device); }
    EXPECT_EQ(log.text().size(), before);
}

// On the real reader thread, frames from the device reach the channel and the response queue.
class DispatchFromTheDevice : public DeviceOnSim {};

TEST_F(DispatchFromTheDevice, DeviceFramesAreRoutedOnTheReaderThread)
{
    // Unlike in the Dispatcher fixture, frames here travel from the simulated firmware through the
    // reader thread.
    RecordingChannel channel{device.get(), 20, CAN, can_address};
    channel.register_address();
    const uint8_t data[] = {0, 0, 7, 0xE8, 0x02};
    ASSERT_TRUE(firmware->send_unsolicited(vz::sim::inbound_data_frame(can_address, 0, 5, data, sizeof data)));
    ASSERT_TRUE(firmware->send_unsolicited(vz::sim::indication_frame(can_address, wire::iMsgTxDone, 9, 1)));
    // Polled, since delivery happens on the reader thread after the send returns.
    ASSERT_TRUE(eventually([&] { return channel.deliveries().size() == 2; }));
    // The delivery is the frame from byte 12 on: a 12-byte body head plus the 5 data bytes, 17 in
    // all.
    EXPECT_EQ(channel.deliveries()[0].bytes.size(), 12u + sizeof data);
    // The report is queued for its waiter after the channel handled it.
    EXPECT_TRUE(eventually([&] { return device->respFifo.held.load() == 1u; }));
    // Unregistered before the channel is destroyed, so the reader thread can no longer find it.
    channel.unregister_address();
}

} // namespace
