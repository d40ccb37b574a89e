// The transmit engine against a device whose answers each test chooses: batches, queue-full resend,
// failure reports, Timeout 0 and > 0, silence, and the checks of what the device reports.
#include <gtest/gtest.h>

#include <atomic>

#include "engine_on_sim.h"
#include "passthru/channels/transmit_engine.h"

using namespace channel_test;

namespace {

class TransmitEngine : public EngineOnSim {
public:
    void SetUp() override
    {
        EngineOnSim::SetUp();
        // A write that is answered ends at once whatever the grace; 300 ms did not always cover a write
        // of half a megabyte and its answer under the sanitizers on a busy machine. The tests of silence
        // shorten it themselves.
        timing().write_grace_ms = 5000;
        owned_ = std::make_unique<PlainChannel>(device.get(), 20, ChannelOptions{});
        owned_->register_address();
    }
    void TearDown() override
    {
        owned_->unregister_address();
        owned_.reset();
        EngineOnSim::TearDown();
    }

    std::vector<PASSTHRU_MSG> messages(uint32_t count, uint32_t size = 8)
    {
        std::vector<PASSTHRU_MSG> out;
        for (uint32_t i = 0; i < count; ++i) {
            std::vector<uint8_t> data(size, static_cast<uint8_t>(i + 1));
            out.push_back(message_of(CAN, data));
        }
        return out;
    }

    struct Outcome {
        Caught caught;
        uint32_t num = 0;
    };
    Outcome write(const std::vector<PASSTHRU_MSG>& msgs, uint32_t timeout)
    {
        Outcome outcome;
        outcome.caught = run([&] {
            valdra_outbound(static_cast<uint32_t>(msgs.size()), *owned_, msgs.data(), &outcome.num, timeout);
        });
        return outcome;
    }

    uint8_t next_tid() const { return device->next_tid == 0 ? 1 : device->next_tid; }

    std::unique_ptr<PlainChannel> owned_;
};

TEST_F(TransmitEngine, OneBatchIsSentAndReported)
{
    set_outbound(queue_and_send);
    const auto msgs = messages(3);
    const uint8_t tid = next_tid();
    const Outcome timed = write(msgs, 100);
    EXPECT_EQ(timed.caught.code, 0u) << timed.caught.text;
    EXPECT_EQ(timed.num, 3u);
    const auto frames = outbound_requests();
    ASSERT_EQ(frames.size(), 3u);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(tid_of(frames[i]), tid);
        EXPECT_EQ(index_of(frames[i]), 3 - i);
        EXPECT_EQ(wire::get_u32(frames[i].data() + 16), 100u);  // the Timeout travels with each message
    }
    // The reports consumed every loopback record.
    EXPECT_TRUE(eventually([&] { return owned_->loopbackBuf.held.load() == 0; }));

    const Outcome queued = write(msgs, 0);
    EXPECT_EQ(queued.caught.code, 0u) << queued.caught.text;
    EXPECT_EQ(queued.num, 3u);
}

TEST_F(TransmitEngine, SeveralBatchesOfLargeMessages)
{
    // Three messages of 4,128 bytes fill the send buffer: ten go out in four batches.
    set_outbound(queue_and_send);
    const auto msgs = messages(10, PASSTHRU_MSG_DATA_SIZE);
    const Outcome outcome = write(msgs, 1000);
    EXPECT_EQ(outcome.caught.code, 0u) << outcome.caught.text;
    EXPECT_EQ(outcome.num, 10u);
    const auto frames = outbound_requests();
    ASSERT_EQ(frames.size(), 10u);
    EXPECT_EQ(index_of(frames.back()), 1u);
    EXPECT_EQ(frames.front().size(), 24u + PASSTHRU_MSG_DATA_SIZE);
}

TEST_F(TransmitEngine, TimeoutZeroWaitsUntilEveryBatchIsAnswered)
{
    // An answer of the first batch is already waiting when the engine looks after packing it: the
    // write must still send and count the second batch.
    set_outbound([](const Frame& request) {
        return std::vector<Frame>{answer_to(request, wire::eMsgQueued, 0)};
    });
    const auto msgs = messages(4, PASSTHRU_MSG_DATA_SIZE);
    const uint8_t tid = next_tid();
    Frame early = reply_to(wire::cOutboundData, can_address, tid, wire::eMsgQueued);
    device->respFifo.data_push(static_cast<uint32_t>(early.size()), early.data());
    const Outcome outcome = write(msgs, 0);
    EXPECT_EQ(outcome.caught.code, 0u) << outcome.caught.text;
    EXPECT_EQ(outcome.num, 4u);
    EXPECT_TRUE(sim.wait_for_frames(4, bound));
    EXPECT_EQ(outbound_requests().size(), 4u);
}

TEST_F(TransmitEngine, QueueFullWithTimeoutZeroReportsTheQueuedOnes)
{
    set_outbound([](const Frame& request) {
        std::vector<Frame> out;
        if (index_of(request) == 2)
            out.push_back(answer_to(request, wire::eMsgDiscardedQueueFull, 2));
        return out;
    });
    const Outcome outcome = write(messages(5), 0);
    EXPECT_EQ(outcome.caught.code, static_cast<uint32_t>(ERR_BUFFER_FULL));
    EXPECT_EQ(outcome.caught.text, "Only queued 3 of 5 messages");
    EXPECT_EQ(outcome.num, 3u);
    // The records of the two unqueued messages are gone; those of the three queued ones wait.
    EXPECT_EQ(owned_->loopbackBuf.held.load(), 3u);
}

TEST_F(TransmitEngine, QueueFullResendsAfterAnyTransmitReportOfTheChannel)
{
    // The device refuses index 2 and then reports a message of an earlier write as done or failed,
    // not one of this write: either report frees room too, so the engine resends 2 and 1 with the
    // same tid. After its refusal the device drops the write's lower indexes until index 2 comes again.
    for (const int32_t code : {wire::iMsgTxDone, wire::iMsgDiscardedNoAck, wire::iMsgDiscardedBusFault,
                               wire::iMsgTimeout}) {
        SCOPED_TRACE(code);
        take_requests();
        std::atomic<bool> refused{false};
        std::atomic<bool> dropping{false};
        set_outbound([&, code](const Frame& request) {
            const wire::cWireHeader header = wire::cWireHeader::read(request.data());
            if (header.min_tid == 2 && !refused.exchange(true)) {
                dropping.store(true);
                return std::vector<Frame>{
                    answer_to(request, wire::eMsgDiscardedQueueFull, 2),
                    report(can_address, code, static_cast<uint16_t>(header.maj_tid + 100), 3),
                };
            }
            if (dropping.load() && header.min_tid < 2)
                return std::vector<Frame>{};
            dropping.store(false);
            return queue_and_send(request);
        });
        const uint8_t tid = next_tid();
        const Outcome outcome = write(messages(5), 500);
        set_outbound({});
        EXPECT_EQ(outcome.caught.code, 0u) << outcome.caught.text;
        EXPECT_EQ(outcome.num, 5u);
        std::vector<uint16_t> indexes;
        for (const Frame& f : outbound_requests()) {
            EXPECT_EQ(tid_of(f), tid);
            indexes.push_back(index_of(f));
        }
        EXPECT_EQ(indexes, (std::vector<uint16_t>{5, 4, 3, 2, 1, 2, 1}));
        // The report answered the full queue's request: no later report is queued for nobody.
        EXPECT_EQ(owned_->tx_queue_full.load(), 0);
        ASSERT_EQ(device->state.state.load(), DEVICE_NOT_CONNECTED);
    }
}

TEST_F(TransmitEngine, FailureReportsEndTheWrite)
{
    struct Case {
        const char* name;
        int32_t code;
        uint32_t records_left;  // of the 10: the 6 sent are consumed by their reports, not by the end
    };
    const Case cases[] = {
        {"no acknowledge", 260, 6},
        {"bus fault", 261, 6},
        {"the message's timeout keeps its record", 280, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        take_requests();
        set_outbound([&](const Frame& request) {
            const wire::cWireHeader header = wire::cWireHeader::read(request.data());
            std::vector<Frame> out;
            if (header.min_tid == 10)
                out.push_back(answer_to(request, wire::eMsgQueued));
            if (header.min_tid == 4)
                out.push_back(report(can_address, c.code, header.maj_tid, 4));
            return out;
        });
        const Outcome outcome = write(messages(10), 500);
        EXPECT_EQ(outcome.caught.code, static_cast<uint32_t>(ERR_TIMEOUT));
        EXPECT_EQ(outcome.caught.text, "Only sent 6 of 10 messages");
        EXPECT_EQ(outcome.num, 6u);
        // No report consumed a record here: all ten were written, 4 (or 3) removed.
        EXPECT_EQ(owned_->loopbackBuf.held.load(), c.records_left);
        owned_->loopbackBuf.clear();
    }
}

TEST_F(TransmitEngine, RefusingAnswersRaiseTheFirmwareError)
{
    struct Case {
        const char* name;
        int32_t status;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"no flow control filter", 268, "no filter", "Firmware error 268"},
        {"lost source address", 290, "", "Firmware error 290"},
        {"unknown status", 299, "odd", "Firmware error 299"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // By value: the simulator's thread may still run the answer after this pass of the loop.
        set_outbound([c](const Frame& request) {
            Frame reply = answer_to(request, c.status);
            reply.insert(reply.end(), c.text.begin(), c.text.end());
            reply.push_back(0);
            return std::vector<Frame>{reply};
        });
        const Outcome outcome = write(messages(2), 100);
        EXPECT_EQ(outcome.caught.code, static_cast<uint32_t>(ERR_FAILED));
        EXPECT_EQ(outcome.caught.text.rfind(c.expected, 0), 0u) << outcome.caught.text;
        // The device's text, bounded by the frame, and nothing after it.
        EXPECT_NE(outcome.caught.text.find("'" + c.text + "'"), std::string::npos) << outcome.caught.text;
        EXPECT_EQ(outcome.num, 0u);
        owned_->loopbackBuf.clear();
    }
}

TEST_F(TransmitEngine, ABusFaultAnswerIsOnlyLogged)
{
    LogCapture log;
    set_outbound([](const Frame& request) {
        const wire::cWireHeader header = wire::cWireHeader::read(request.data());
        return std::vector<Frame>{answer_to(request, wire::iMsgDiscardedBusFault),
                                  report(can_address, wire::iMsgTxDone, header.maj_tid, 1)};
    });
    const Outcome outcome = write(messages(1), 100);
    EXPECT_EQ(outcome.caught.code, 0u) << outcome.caught.text;
    EXPECT_EQ(outcome.num, 1u);
    EXPECT_TRUE(log.contains("!! Firmware reported a bus fault (bus off?) during transmit"));
}

TEST_F(TransmitEngine, IndexesOutsideTheWriteAreUnexpectedFrames)
{
    struct Case {
        const char* name;
        bool answer;  // a cOutboundDataResp 257, else a failure report
        uint16_t index;
    };
    const Case cases[] = {
        {"queue full at index 0", true, 0},
        {"queue full beyond the write", true, 9},
        {"failure report beyond the write", false, 9},
        {"failure report at index 0", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_outbound([&](const Frame& request) {
            const wire::cWireHeader header = wire::cWireHeader::read(request.data());
            std::vector<Frame> out;
            if (header.min_tid == 1)
                out.push_back(c.answer ? answer_to(request, wire::eMsgDiscardedQueueFull, c.index)
                                       : report(can_address, 260, header.maj_tid, c.index));
            return out;
        });
        const Outcome outcome = write(messages(5), 300);
        EXPECT_EQ(outcome.caught.code, static_cast<uint32_t>(ERR_FAILED)) << outcome.caught.text;
        EXPECT_EQ(outcome.num, 0u);
        owned_->loopbackBuf.clear();
    }
}

TEST_F(TransmitEngine, ShortAnswersAndOtherWritesReportsAreSkipped)
{
    LogCapture log;
    set_outbound([](const Frame& request) {
        const wire::cWireHeader header = wire::cWireHeader::read(request.data());
        Frame short_answer = answer_to(request, wire::eMsgQueued);
        short_answer.resize(12);
        return std::vector<Frame>{
            short_answer,
            report(can_address, wire::iMsgTxDone, static_cast<uint16_t>(header.maj_tid + 1), 1),
            answer_to(request, wire::eMsgQueued),
            report(can_address, wire::iMsgTxDone, header.maj_tid, 1),
        };
    });
    const Outcome outcome = write(messages(1), 100);
    EXPECT_EQ(outcome.caught.code, 0u) << outcome.caught.text;
    EXPECT_EQ(outcome.num, 1u);
    EXPECT_TRUE(log.contains("cOutboundDataResp too short"));
    EXPECT_TRUE(log.contains("   Sent 1/1"));
}

TEST_F(TransmitEngine, AFailedCheckSendsTheMessagesBeforeIt)
{
    set_outbound(queue_and_send);
    auto msgs = messages(5);
    msgs[2].ProtocolID = ISO9141;
    const Outcome some = write(msgs, 100);
    EXPECT_EQ(some.caught.code, static_cast<uint32_t>(ERR_MSG_PROTOCOL_ID));
    EXPECT_EQ(some.caught.text, "ProtocolID must equal 5:CAN (was 3:ISO9141)");
    EXPECT_EQ(some.num, 2u);
    EXPECT_EQ(outbound_requests().size(), 2u);

    take_requests();
    msgs[0].ProtocolID = ISO9141;
    const Outcome none = write(msgs, 100);
    EXPECT_EQ(none.caught.code, static_cast<uint32_t>(ERR_MSG_PROTOCOL_ID));
    EXPECT_EQ(none.num, 0u);
    EXPECT_TRUE(outbound_requests().empty());
    EXPECT_EQ(owned_->loopbackBuf.held.load(), 0u);
}

TEST_F(TransmitEngine, SilenceIsADisconnectAfterTimeoutAndGrace)
{
    timing().write_grace_ms = 50;
    LogCapture log;
    set_outbound([](const Frame&) { return std::vector<Frame>{}; });
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = write(messages(2), 30);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(outcome.caught.code, static_cast<uint32_t>(ERR_DEVICE_NOT_CONNECTED));
    EXPECT_GE(waited, std::chrono::milliseconds(75));
    EXPECT_TRUE(log.contains("   valdra_outbound disconnect - timed out in data_obtain"));
}

TEST_F(TransmitEngine, AStoppedLinkIsADisconnect)
{
    device->link.stop();
    LogCapture log;
    const Outcome outcome = write(messages(1), 100);
    EXPECT_EQ(outcome.caught.code, static_cast<uint32_t>(ERR_DEVICE_NOT_CONNECTED));
    EXPECT_TRUE(log.contains("outbound_as_many_as_possible failed"));
}

TEST_F(TransmitEngine, ALongTimeoutDoesNotWrapTheDeadline)
{
    // The device answers only once the engine waits: a deadline of now would have ended the wait.
    // The answering policy is done with the device before the test ends, however the write ended.
    std::atomic<bool> written{false};
    std::atomic<int> answering{0};
    set_outbound([&](const Frame& request) {
        ++answering;
        eventually([&] { return written.load() || device->respFifo.waiting_count() > 0; });
        std::vector<Frame> out = queue_and_send(request);
        --answering;
        return out;
    });
    // Timeout and grace add up to 2^32 ms: in 32 bits the deadline would be now.
    const Outcome outcome = write(messages(2), 0u - timing().write_grace_ms);
    written.store(true);
    set_outbound({});
    ASSERT_TRUE(eventually([&] { return answering.load() == 0; }));
    EXPECT_EQ(outcome.caught.code, 0u) << outcome.caught.text;
    EXPECT_EQ(outcome.num, 2u);
}

TEST_F(TransmitEngine, OnceEveryMessageIsOutOnlyItsReportWakesTheWriter)
{
    // The device's "queued" answer comes while the writer waits for the report of its last message:
    // it must not wake the writer to look and sleep again.
    std::atomic<int> wakes_by_queued{-1};
    set_outbound([&](const Frame& request) {
        const wire::cWireHeader header = wire::cWireHeader::read(request.data());
        eventually([&] { return device->respFifo.waiting_count() > 0; });
        const Frame queued = answer_to(request, wire::eMsgQueued, 1);
        const uint32_t before = device->respFifo.broadcasts();
        device->respFifo.data_push(static_cast<uint32_t>(queued.size()), queued.data());
        wakes_by_queued = static_cast<int>(device->respFifo.broadcasts() - before);
        return std::vector<Frame>{report(header.destination, wire::iMsgTxDone, header.maj_tid, header.min_tid, 1000)};
    });
    const Outcome outcome = write(messages(1), 100);
    set_outbound({});
    EXPECT_EQ(outcome.caught.code, 0u) << outcome.caught.text;
    EXPECT_EQ(outcome.num, 1u);
    EXPECT_EQ(wakes_by_queued.load(), 0);
}

TEST_F(TransmitEngine, RemovingUnsentRecordsNeverTakesAnotherWrites)
{
    // An earlier write's records fill the loopback queue, so this write's get none; its refusal
    // must not remove the earlier write's records in their place.
    set_outbound([](const Frame& request) {
        const wire::cWireHeader header = wire::cWireHeader::read(request.data());
        std::vector<Frame> out;
        if (header.min_tid == 1)
            out.push_back(answer_to(request, wire::eMsgQueued, 1));
        return out;
    });
    const auto filler = messages(125, PASSTHRU_MSG_DATA_SIZE);
    ASSERT_EQ(write(filler, 0).num, 125u);
    ASSERT_EQ(owned_->loopbackBuf.held.load(), 125u);

    set_outbound([](const Frame& request) {
        std::vector<Frame> out;
        if (index_of(request) == 2)
            out.push_back(answer_to(request, wire::eMsgDiscardedQueueFull, 2));
        return out;
    });
    const Outcome refused = write(messages(2, PASSTHRU_MSG_DATA_SIZE), 0);
    EXPECT_EQ(refused.caught.code, static_cast<uint32_t>(ERR_BUFFER_FULL));
    EXPECT_EQ(refused.num, 0u);
    EXPECT_EQ(owned_->loopback_overflow.load(), 1);
    EXPECT_EQ(owned_->loopbackBuf.held.load(), 125u);
}

TEST_F(TransmitEngine, OnePieceSendsOneFrameAndWaitsForNothing)
{
    PASSTHRU_MSG message = message_of(CAN, {0, 0, 7, 0xDF, 2, 1, 0}, CAN_29BIT_ID);
    message.ExtraDataIndex = 7;
    owned_->valdra_outbound_one_piece(message, 0x42, 3, 250);
    ASSERT_TRUE(sim.wait_for_frames(1, bound));
    const Frame frame = take_requests().at(0);
    ASSERT_EQ(frame.size(), 24u + 7);
    const wire::cWireHeader header = wire::cWireHeader::read(frame.data());
    EXPECT_EQ(header.command, wire::cOutboundData);
    EXPECT_EQ(header.destination, can_address);
    EXPECT_EQ(header.maj_tid, 0x42);
    EXPECT_EQ(header.min_tid, 3);
    EXPECT_EQ(wire::get_u32(frame.data() + 12), static_cast<uint32_t>(CAN_29BIT_ID));
    EXPECT_EQ(wire::get_u32(frame.data() + 16), 250u);
    EXPECT_EQ(wire::get_u16(frame.data() + 20), 7u);
    EXPECT_EQ(wire::get_u16(frame.data() + 22), 7u);
    EXPECT_EQ(frame[27], 0xDF);
}

TEST(LoopbackQueue, DiscardRemovesOnlyTheNewestRecordsOfOneWrite)
{
    cVFrameFIFO_lbdata queue(nullptr, nullptr, 4096);
    auto put = [&](uint16_t tid, uint16_t index) {
        uint8_t record[8] = {};
        wire::put_u16(record, tid);
        wire::put_u16(record + 2, index);
        queue.data_push(sizeof record, record);
    };
    put(7, 2);
    put(7, 1);
    put(9, 1);
    EXPECT_EQ(queue.discard_newest_of(7, 2), 0u);
    EXPECT_EQ(queue.discard_newest_of(9, 5), 1u);
    EXPECT_EQ(queue.discard_newest_of(7, 1), 1u);
    EXPECT_EQ(queue.held.load(), 1u);
    uint8_t out[8] = {};
    EXPECT_EQ(queue.try_take(out, sizeof out), 8u);
    EXPECT_EQ(wire::get_u16(out + 2), 2u);
    // Empty: nothing, and no error.
    EXPECT_EQ(queue.try_take(out, sizeof out), 0u);
}

} // namespace
