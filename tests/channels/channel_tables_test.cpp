// A normal channel's filter, periodic and repeat tables: the requests, the records made from the
// device's answers (the additions on the reader thread), refusals, short replies, the id counter,
// the limit of ten periodic messages, and the lock between the API and the reader thread.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "engine_on_sim.h"
#include "passthru/channels/table_commands.h"
#include "passthru/common/handle_ids.h"

using namespace channel_test;

namespace {

// Each test gets a PlainChannel with id 30 registered on the device, so frames the simulator sends
// to its address reach it on the reader thread.
class ChannelTables : public EngineOnSim {
public:
    void SetUp() override
    {
        EngineOnSim::SetUp();
        channel = std::make_unique<PlainChannel>(device.get(), 30, ChannelOptions{});
        channel->register_address();
    }
    // The channel is unregistered before it is destroyed, so the device's map never holds a
    // deleted channel.
    void TearDown() override
    {
        channel->unregister_address();
        channel.reset();
        EngineOnSim::TearDown();
    }

    // Scripts the next table addition to answer with hdev, starts a periodic message with flags
    // 0x40 and returns the id the channel handed out.
    uint32_t start_periodic(uint32_t hdev, uint32_t interval = 100)
    {
        script().next(wire::cTableAddEntry, table_reply(hdev));
        uint32_t id = 0;
        channel->start_periodic_msg(message_of(CAN, {0, 0, 7, 0xE0, 1, 2}, 0x40), interval, id);
        return id;
    }

    // RepeatMsgData holds the message in slot 0, the mask in slot 1 and the pattern in slot 2,
    // while the request sends message, pattern, then mask.
    uint32_t start_repeat(uint32_t hdev)
    {
        REPEAT_MSG_SETUP setup{};
        setup.TimeInterval = 250;
        setup.Condition = 0x101;
        setup.RepeatMsgData[0] = message_of(ISO9141, {0x68, 0x6A, 0xF1, 0x01, 0x00}, 0x2);
        setup.RepeatMsgData[1] = message_of(ISO9141, {0xFF, 0x0F});
        setup.RepeatMsgData[2] = message_of(ISO9141, {0x48, 0x0B});
        script().next(wire::cTableAddEntry, table_reply(hdev));
        uint32_t id = 0;
        channel->start_repeat_msg(setup, id);
        return id;
    }

    // Drains all captured requests and returns the newest, or an empty frame when nothing was
    // sent.
    Frame last_request()
    {
        const auto frames = take_requests();
        return frames.empty() ? Frame{} : frames.back();
    }

    std::unique_ptr<PlainChannel> channel;
};

TEST_F(ChannelTables, FiltersAreAddedWithTheirLayoutAndHandles)
{
    // The mask carries CAN_29BIT_ID plus 0x40, but only CAN_29BIT_ID reaches the request.
    const PASSTHRU_MSG mask = message_of(CAN, {0xFF, 0xFF, 0xFF, 0xFF}, CAN_29BIT_ID | 0x40);
    const PASSTHRU_MSG pattern = message_of(CAN, {0x00, 0x00, 0x07, 0xE8});
    script().next(wire::cTableAddEntry, table_reply(0x0102));
    uint32_t pass_id = 0;
    channel->start_msg_filter(mask, PASS_FILTER, pattern, pass_id);
    const Frame request = last_request();
    // A filter request is 28 bytes: the 12-byte header, then table 0 for pass filters at offset
    // 12, flags at 16, filter type at 18 and data size at 19, followed by mask and pattern bytes
    // of that size.
    ASSERT_EQ(request.size(), 28u);
    EXPECT_EQ(command_of(request), wire::cTableAddEntry);
    EXPECT_EQ(wire::cWireHeader::read(request.data()).destination, can_address);
    EXPECT_EQ(wire::get_u32(request.data() + 12), 0u);
    EXPECT_EQ(wire::get_u16(request.data() + 16), CAN_29BIT_ID);  // only the channel's filter flags
    EXPECT_EQ(request[18], PASS_FILTER);
    EXPECT_EQ(request[19], 4);
    EXPECT_EQ(Frame(request.begin() + 20, request.end()), (Frame{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 7, 0xE8}));

    script().next(wire::cTableAddEntry, table_reply(0x0103));
    uint32_t block_id = 0;
    channel->start_msg_filter(mask, BLOCK_FILTER, pattern, block_id);
    // Block filters go to table 1, while pass filters went to table 0.
    EXPECT_EQ(wire::get_u32(last_request().data() + 12), 1u);
    EXPECT_NE(pass_id, block_id);
    // The records keep the handle from the device's reply, which is what a later stop sends.
    EXPECT_EQ(channel->pass_filters.at(pass_id).hdev, 0x0102u);
    EXPECT_EQ(channel->pass_filters.at(pass_id).data_size, 4u);
    EXPECT_EQ(channel->block_filters.at(block_id).hdev, 0x0103u);

    // One counter for every kind of handle.
    const uint32_t msg_id = start_periodic(9);
    // Filter ids and message ids come from one counter, so the periodic id comes out larger than
    // both filter ids.
    EXPECT_GT(msg_id, std::max(pass_id, block_id));

    // Stopping sends the table and the device's handle.
    script().next(wire::cTableRemoveEntry, with_status(0));
    channel->stop_msg_filter(block_id);
    const Frame remove = last_request();
    EXPECT_EQ(command_of(remove), wire::cTableRemoveEntry);
    // The removal names the table at offset 12 and the device's handle at offset 16, and the
    // record is dropped once the device accepts.
    EXPECT_EQ(wire::get_u32(remove.data() + 12), 1u);
    EXPECT_EQ(wire::get_u32(remove.data() + 16), 0x0103u);
    EXPECT_TRUE(channel->block_filters.empty());
}

TEST_F(ChannelTables, UnknownIdsAndRefusals)
{
    // Unknown ids are refused locally with ERR_INVALID_FILTER_ID or ERR_INVALID_MSG_ID, and no
    // request is sent.
    EXPECT_EQ(run([&] { channel->stop_msg_filter(99); }).text, "Invalid FilterID: 99");
    EXPECT_EQ(run([&] { channel->stop_msg_filter(99); }).code, static_cast<uint32_t>(ERR_INVALID_FILTER_ID));
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { channel->stop_periodic_msg(77); },
             [&] { channel->stop_repeat_msg(77); },
             [&] {
                 bool running = false;
                 channel->query_repeat_msg(77, running);
             },
         }) {
        const Caught caught = run(call);
        EXPECT_EQ(caught.code, static_cast<uint32_t>(ERR_INVALID_MSG_ID));
        EXPECT_EQ(caught.text, "Invalid MsgID: 77");
    }
    EXPECT_TRUE(take_requests().empty());

    // A refused addition records nothing and hands out no id, but uses up a number of the counter.
    const uint32_t before = handle_counter();
    script().next(wire::cTableAddEntry, with_status(7, "table full"));
    uint32_t id = 0;
    const Caught refused = run([&] { channel->start_periodic_msg(message_of(CAN, {1, 2, 3, 4}), 50, id); });
    EXPECT_EQ(refused.code, static_cast<uint32_t>(ERR_FAILED));
    EXPECT_NE(refused.text.find("'table full'"), std::string::npos) << refused.text;
    // id stays 0 because a refused addition hands out no id.
    EXPECT_EQ(id, 0u);
    EXPECT_TRUE(channel->periodic_msgs.empty());
    EXPECT_GT(handle_counter(), before);

    // A refused stop keeps the record.
    const uint32_t msg_id = start_periodic(5);
    script().next(wire::cTableRemoveEntry, with_status(7));
    EXPECT_EQ(run([&] { channel->stop_periodic_msg(msg_id); }).code, static_cast<uint32_t>(ERR_FAILED));
    EXPECT_EQ(channel->periodic_msgs.count(msg_id), 1u);
    EXPECT_EQ(channel->periodic_by_hdev.count(5), 1u);
}

TEST_F(ChannelTables, ARefusedPendingAdditionIsNotCompletedByALaterReply)
{
    script().next(wire::cTableAddEntry, with_status(7));
    // Predicts the transaction id that start_periodic_msg will use: next_tid, with 0 replaced by
    // 1.
    const uint16_t tid = device->next_tid == 0 ? 1 : device->next_tid;
    uint32_t id = 0;
    run([&] { channel->start_periodic_msg(message_of(CAN, {1, 2, 3, 4}), 50, id); });
    // A late accepted reply under the same transaction id finds nothing pending.
    Frame late = reply_to(wire::cTableAddEntry, can_address, tid, wire::eSuccess, 24);
    wire::put_u32(late.data() + 20, 0x44);
    ASSERT_TRUE(sim.send_frame(late));
    // respFifo.held rising shows the reply reached the device; the channel still has no periodic
    // record, so the reply completed nothing.
    EXPECT_TRUE(eventually([&] { return device->respFifo.held.load() > 0; }));
    EXPECT_TRUE(channel->periodic_msgs.empty());
}

TEST_F(ChannelTables, RepliesTooShortForTheirResultAreErrors)
{
    // An accepted addition whose reply stops before the handle records nothing and is no success:
    // an entry without its handle could never be stopped.
    ScriptedReply no_handle = with_status(0);
    no_handle.length = 20;
    REPEAT_MSG_SETUP setup{};
    setup.TimeInterval = 100;
    setup.RepeatMsgData[0] = message_of(ISO9141, {0x68, 0x6A, 0xF1, 0x01, 0x00});
    const PASSTHRU_MSG filter = message_of(CAN, {0xFF, 0xFF, 0xFF, 0xFF});
    struct Case {
        const char* name;
        std::function<void()> start;
        std::function<bool()> recorded;
    };
    const Case cases[] = {
        {"filter",
         [&] {
             uint32_t id = 0;
             channel->start_msg_filter(filter, PASS_FILTER, filter, id);
         },
         [&] { return !channel->pass_filters.empty(); }},
        {"periodic",
         [&] {
             uint32_t id = 0;
             channel->start_periodic_msg(message_of(CAN, {0, 0, 7, 0xE0, 1}), 50, id);
         },
         [&] { return !channel->periodic_msgs.empty() || !channel->periodic_by_hdev.empty(); }},
        {"repeat",
         [&] {
             uint32_t id = 0;
             channel->start_repeat_msg(setup, id);
         },
         [&] { return !channel->repeat_msgs.empty() || !channel->repeat_by_hdev.empty(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script().next(wire::cTableAddEntry, no_handle);
        const Caught error = run(c.start);
        EXPECT_EQ(error.code, static_cast<uint32_t>(ERR_FAILED));
        EXPECT_EQ(error.text, "Reply cTableAddEntryResp too short: 20 bytes, 24 expected");
        EXPECT_FALSE(c.recorded());
        // pending_tid() returning 0 shows the short reply left no transaction open.
        EXPECT_EQ(device->pending_tid(), 0);
    }

    // A query answer cut before its byte.
    const uint32_t repeat_id = start_repeat(3);
    // The same 20-byte reply answers the query, whose answer byte lies at offset 20.
    script().next(wire::cIoctl, no_handle);
    bool running = true;
    const Caught query_error = run([&] { channel->query_repeat_msg(repeat_id, running); });
    EXPECT_NE(query_error.text.find("too short"), std::string::npos) << query_error.text;
}

TEST_F(ChannelTables, PeriodicMessagesAreRecordedByTheReaderBeforeTheCallerReturns)
{
    // The record exists as soon as start_periodic returns, and the assertions below depend on
    // that.
    const uint32_t id = start_periodic(0x21, 250);
    const Frame request = last_request();
    // The periodic request has 25 bytes before the data: table 4 at offset 12, interval at 16,
    // flags at 20 and data size at 24, followed by the 6 data bytes.
    ASSERT_EQ(request.size(), 25u + 6);
    EXPECT_EQ(wire::get_u32(request.data() + 12), 4u);
    EXPECT_EQ(wire::get_u32(request.data() + 16), 250u);
    EXPECT_EQ(wire::get_u32(request.data() + 20), 0x40u);
    EXPECT_EQ(request[24], 6);
    EXPECT_EQ(Frame(request.begin() + 25, request.end()), (Frame{0, 0, 7, 0xE0, 1, 2}));
    ASSERT_EQ(channel->periodic_msgs.count(id), 1u);
    EXPECT_EQ(channel->periodic_msgs.at(id).hdev, 0x21u);
    EXPECT_EQ(channel->periodic_by_hdev.at(0x21), id);

    // The reader finds it by the handle an indication names; an unknown handle finds nothing.
    PASSTHRU_MSG found{};
    // report builds an indication naming a device handle; find_periodic_by_entry copies out the
    // stored message for that handle and returns false when none matches.
    const Frame named = report(can_address, 266, 0, 0x21);
    EXPECT_TRUE(channel->find_periodic_by_entry(named.data(), static_cast<uint32_t>(named.size()), found));
    EXPECT_EQ(found.DataSize, 6u);
    EXPECT_EQ(found.Data[3], 0xE0);
    const Frame unknown = report(can_address, 266, 0, 0x99);
    EXPECT_FALSE(channel->find_periodic_by_entry(unknown.data(), static_cast<uint32_t>(unknown.size()), found));

    // Stop and clear.
    script().next(wire::cTableRemoveEntry, with_status(0));
    channel->stop_periodic_msg(id);
    EXPECT_EQ(wire::get_u32(last_request().data() + 16), 0x21u);
    EXPECT_TRUE(channel->periodic_msgs.empty());
    EXPECT_TRUE(channel->periodic_by_hdev.empty());
    start_periodic(0x22);
    script().next(wire::cTableClear, with_status(0));
    channel->clear_periodic_msgs();
    const Frame clear = last_request();
    // A clear is only the 16-byte frame naming table 4.
    EXPECT_EQ(clear.size(), 16u);
    EXPECT_EQ(wire::get_u32(clear.data() + 12), 4u);
    EXPECT_TRUE(channel->periodic_msgs.empty());
}

TEST_F(ChannelTables, TenPeriodicMessagesAtMost)
{
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < 10; ++i) {
        // The limit is checked by its own call before each start, while there is still room.
        channel->check_periodic_limit();
        ids.push_back(start_periodic(100 + i));
    }
    take_requests();
    // With ten recorded, the check fails with ERR_EXCEEDED_LIMIT and sends nothing.
    const Caught limit = run([&] { channel->check_periodic_limit(); });
    EXPECT_EQ(limit.code, static_cast<uint32_t>(ERR_EXCEEDED_LIMIT));
    EXPECT_EQ(limit.text, "Only 10 periodics are permitted total");
    EXPECT_TRUE(take_requests().empty());
    script().next(wire::cTableRemoveEntry, with_status(0));
    // Stopping one frees a place, so the limit counts the messages currently recorded.
    channel->stop_periodic_msg(ids[3]);
    EXPECT_EQ(run([&] { channel->check_periodic_limit(); }).code, 0u);
}

TEST_F(ChannelTables, RepeatMessages)
{
    const uint32_t id = start_repeat(0x31);
    const Frame request = last_request();
    // The repeat request has 27 bytes before the data, followed by the 5-byte message and the
    // 2-byte pattern and mask.
    ASSERT_EQ(request.size(), 27u + 5 + 2 + 2);
    EXPECT_EQ(wire::get_u32(request.data() + 12), 5u);
    EXPECT_EQ(wire::get_u32(request.data() + 16), 250u);
    EXPECT_EQ(wire::get_u32(request.data() + 20), 0x2u);
    EXPECT_EQ(request[24], 5);
    // Offset 24 holds the message size, and offset 25 the size shared by pattern and mask.
    EXPECT_EQ(request[25], 2);
    EXPECT_EQ(request[26], 0x01);  // the Condition's low byte
    // The message, then the pattern, then the mask.
    EXPECT_EQ(Frame(request.begin() + 27, request.end()), (Frame{0x68, 0x6A, 0xF1, 0x01, 0x00, 0x48, 0x0B, 0xFF, 0x0F}));
    ASSERT_EQ(channel->repeat_msgs.count(id), 1u);
    EXPECT_EQ(channel->repeat_by_hdev.at(0x31), id);

    // running is seeded with the opposite of the answer, so each pass proves that the query
    // overwrote it.
    for (const uint8_t answer : {uint8_t{1}, uint8_t{0}}) {
        ScriptedReply query = with_status(0);
        query.length = 24;
        // The reply's byte at offset 20 is the running flag, and nonzero reads as running.
        query.bytes = {{20, answer}};
        script().next(wire::cIoctl, query);
        bool running = answer == 0;
        channel->query_repeat_msg(id, running);
        EXPECT_EQ(running, answer != 0);
        const Frame sent = last_request();
        ASSERT_EQ(sent.size(), 24u);
        // The query is an ioctl naming table 5, a zero at offset 16 and the handle at 20.
        EXPECT_EQ(wire::get_u32(sent.data() + 12), 5u);
        EXPECT_EQ(wire::get_u32(sent.data() + 16), 0u);
        EXPECT_EQ(wire::get_u32(sent.data() + 20), 0x31u);
    }

    script().next(wire::cTableRemoveEntry, with_status(0));
    channel->stop_repeat_msg(id);
    EXPECT_TRUE(channel->repeat_msgs.empty());
    EXPECT_TRUE(channel->repeat_by_hdev.empty());
    start_repeat(0x32);
    script().next(wire::cTableClear, with_status(0));
    channel->clear_repeat_msgs();
    EXPECT_EQ(wire::get_u32(last_request().data() + 12), 5u);
    EXPECT_TRUE(channel->repeat_msgs.empty());
}

TEST_F(ChannelTables, ClearingFilters)
{
    const PASSTHRU_MSG filter = message_of(CAN, {0xFF, 0xFF, 0xFF, 0xFF});
    uint32_t id = 0;
    script().next(wire::cTableAddEntry, table_reply(1));
    channel->start_msg_filter(filter, PASS_FILTER, filter, id);
    script().next(wire::cTableAddEntry, table_reply(2));
    channel->start_msg_filter(filter, BLOCK_FILTER, filter, id);
    take_requests();

    // The first clear refused: nothing cleared. The second refused: the PASS filters stay cleared.
    script().next(wire::cTableClear, with_status(7));
    EXPECT_EQ(run([&] { channel->clear_msg_filters(); }).code, static_cast<uint32_t>(ERR_FAILED));
    EXPECT_EQ(channel->pass_filters.size(), 1u);
    script().next(wire::cTableClear, with_status(0));
    // Here the pass clear succeeds and takes effect before the block clear fails, so the channel's
    // records follow the device table by table.
    script().next(wire::cTableClear, with_status(7));
    EXPECT_EQ(run([&] { channel->clear_msg_filters(); }).code, static_cast<uint32_t>(ERR_FAILED));
    EXPECT_TRUE(channel->pass_filters.empty());
    EXPECT_EQ(channel->block_filters.size(), 1u);
    const auto requests = take_requests();
    ASSERT_EQ(requests.size(), 3u);
    // The three captured requests are the refused clear of table 0, then table 0 again and table
    // 1.
    EXPECT_EQ(wire::get_u32(requests[1].data() + 12), 0u);
    EXPECT_EQ(wire::get_u32(requests[2].data() + 12), 1u);
}

TEST_F(ChannelTables, QueueClears)
{
    // Messages received before the receive clear are gone when it returns.
    for (int i = 0; i < 3; ++i) {
        const uint8_t data[] = {0, 0, 7, 0xE8, static_cast<uint8_t>(i)};
        firmware->send_unsolicited(vz::sim::inbound_data_frame(can_address, 0, 100, data, sizeof data));
    }
    ASSERT_TRUE(eventually([&] { return channel->messageBuf.held.load() == 3; }));
    script().next(wire::cIoctl, with_status(0));
    // clear_rx_buffer empties messageBuf only after the device accepts the ioctl, whose word at
    // offset 12 is 3 here, while the transmit clear sends 2.
    channel->clear_rx_buffer();
    EXPECT_EQ(channel->messageBuf.held.load(), 0u);
    PASSTHRU_MSG out{};
    EXPECT_EQ(channel->messageBuf.data_obtain(&out, 1, 0), 0u);
    EXPECT_EQ(wire::get_u32(last_request().data() + 12), 3u);

    script().next(wire::cIoctl, with_status(0));
    channel->clear_tx_buffer();
    const Frame tx = last_request();
    EXPECT_EQ(tx.size(), 16u);
    EXPECT_EQ(wire::get_u32(tx.data() + 12), 2u);

    // A refused receive clear empties nothing.
    firmware->send_unsolicited(vz::sim::inbound_data_frame(can_address, 0, 100, out.Data, 4));
    ASSERT_TRUE(eventually([&] { return channel->messageBuf.held.load() == 1; }));
    script().next(wire::cIoctl, with_status(7));
    EXPECT_EQ(run([&] { channel->clear_rx_buffer(); }).code, static_cast<uint32_t>(ERR_FAILED));
    EXPECT_EQ(channel->messageBuf.held.load(), 1u);
}

TEST_F(ChannelTables, TheReaderLooksUpPeriodicMessagesWhileTheApiThreadRemovesThem)
{
    // The reader thread's lookups (transmit-done reports of periodic messages) run against stops
    // and clears on the API thread; the sanitizer builds see any unguarded access.
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> found{0};
    std::thread reader([&] {
        PASSTHRU_MSG message;
        while (!stop.load()) {
            for (uint32_t hdev = 1; hdev <= 4; ++hdev) {
                const Frame named = report(can_address, 266, 0, static_cast<uint16_t>(hdev));
                if (channel->find_periodic_by_entry(named.data(), static_cast<uint32_t>(named.size()), message))
                    ++found;
            }
        }
    });
    // always makes every removal and clear succeed for all rounds, since the loop issues many of
    // them without scripting each one.
    script().always(wire::cTableRemoveEntry, with_status(0));
    script().always(wire::cTableClear, with_status(0));
    for (int round = 0; round < 20; ++round) {
        std::vector<uint32_t> ids;
        for (uint32_t hdev = 1; hdev <= 4; ++hdev)
            ids.push_back(start_periodic(hdev));
        // Each round stops one of the four and clears the rest, so the reader's lookups keep
        // alternating between hits and misses.
        channel->stop_periodic_msg(ids[round % 4]);
        channel->clear_periodic_msgs();
    }
    stop.store(true);
    reader.join();
    EXPECT_TRUE(channel->periodic_msgs.empty());
    // The standing replies are removed so they cannot answer requests in later tests.
    script().clear();
}

} // namespace
