// The receive path on the reader thread: received frames become messages with the protocol's
// RxStatus mask, transmit reports meet their loopback records and give echoes and confirmations,
// periodic reports, loss reports, and the incoming-message callback.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine_on_sim.h"
#include "passthru/channels/receive_path.h"
#include "passthru/channels/transmit_engine.h"
#include "support/counting_callback.h"

using namespace channel_test;

namespace {

// Channels a test opens are kept here. Each address is unregistered before its channel is
// destroyed, and all of this happens before the engine's own teardown.
class ReceivePath : public EngineOnSim {
public:
    void TearDown() override
    {
        for (auto& c : channels_) {
            c->unregister_address();
            c.reset();
        }
        EngineOnSim::TearDown();
    }

    PlainChannel& open(const ChannelOptions& options)
    {
        // Ids 40, 41 and so on, one per opened channel, so several channels can live in one test.
        channels_.push_back(std::make_unique<PlainChannel>(device.get(), 40 + channels_.size(), options));
        // Registering the address lets the reader thread route inbound frames for it to this
        // channel.
        channels_.back()->register_address();
        return *channels_.back();
    }

    // The simulated firmware sends the frame unasked, and the assertion fails if it was not taken.
    void send(const Frame& frame) { ASSERT_TRUE(firmware->send_unsolicited(frame)); }

    // Fills a loopback record named by transaction id and index, as the transmit side would leave
    // it.
    static void add_record(PlainChannel& channel, uint16_t tid, uint16_t index, const PASSTHRU_MSG& message)
    {
        cLoopbackRecord record;
        record.tid = tid;
        record.index = index;
        record.message = message;
        // The pushed size is the record head, plus the message up to Data, plus DataSize, so only
        // the used data bytes are stored.
        channel.loopbackBuf.data_push(loopback_record_head + offsetof(PASSTHRU_MSG, Data) + message.DataSize, &record);
    }

    static std::vector<PASSTHRU_MSG> read_all(PlainChannel& channel)
    {
        // Takes up to eight messages with a timeout of 0 and shrinks the vector to the number
        // returned.
        std::vector<PASSTHRU_MSG> out(8);
        out.resize(channel.messageBuf.data_obtain(out.data(), static_cast<uint32_t>(out.size()), 0));
        return out;
    }

private:
    std::vector<std::unique_ptr<PlainChannel>> channels_;
};

TEST_F(ReceivePath, ReceivedFramesBecomeMessages)
{
    struct Case {
        const char* name;
        ChannelOptions options;
        uint32_t status;
        uint32_t rx_status;
    };
    // RxStatus is the frame's status masked by the channel's rx_mask: 0xC0000101 & 0xC0000100 =
    // 0xC0000100, and 0xC0000101 & 0x40000000 = 0x40000000.
    const Case cases[] = {
        {"high-speed CAN lets 0xC0000100 through",
         {.protocol = CAN, .address = can_address, .rx_mask = 0xC0000100}, 0xC0000101, 0xC0000100},
        {"K-line lets the receive error through",
         {.protocol = ISO9141, .address = kline_address, .rx_mask = 0x40000000}, 0xC0000101, 0x40000000},
        {"nothing set", {.protocol = CAN, .address = {1, 6}, .rx_mask = 0xC0000100}, 0, 0},
    };
    // Each case opens its own channel, and the third uses address {1, 6}, apart from can_address.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlainChannel& channel = open(c.options);
        const uint8_t data[] = {0, 0, 7, 0xE8, 2, 0x41, 0x00};
        send(vz::sim::inbound_data_frame(c.options.address, c.status, 123456, data, sizeof data));
        // The reader works on its own thread, so the test waits until the queue holds the message.
        ASSERT_TRUE(eventually([&] { return channel.messageBuf.held.load() == 1; }));
        const auto got = read_all(channel);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].ProtocolID, c.options.protocol);
        EXPECT_EQ(got[0].RxStatus, c.rx_status);
        EXPECT_EQ(got[0].TxFlags, 0u);
        EXPECT_EQ(got[0].Timestamp, 123456u);
        EXPECT_EQ(got[0].DataSize, sizeof data);
        // For a received frame ExtraDataIndex equals DataSize, here 7.
        EXPECT_EQ(got[0].ExtraDataIndex, sizeof data);
        EXPECT_EQ(got[0].Data[5], 0x41);
    }
}

TEST_F(ReceivePath, LongMessagesAreCutAndShortBodiesDropped)
{
    PlainChannel& channel = open({});
    LogCapture log;
    // 5000 bytes exceed the 4128 a message holds. The first 4128 are kept, ExtraDataIndex keeps
    // 5000, and a line is logged.
    std::vector<uint8_t> data(5000, 0x5A);
    send(vz::sim::inbound_data_frame(can_address, 0, 1, data.data(), data.size()));
    ASSERT_TRUE(eventually([&] { return channel.messageBuf.held.load() == 1; }));
    std::vector<PASSTHRU_MSG> got(1);
    ASSERT_EQ(channel.messageBuf.data_obtain(got.data(), 1, 0), 1u);
    EXPECT_EQ(got[0].DataSize, 4128u);
    EXPECT_EQ(got[0].ExtraDataIndex, 5000u);
    EXPECT_EQ(got[0].Data[4127], 0x5A);
    EXPECT_TRUE(log.contains("   Error DataSize to big 5000 (max 4128)"));

    // A body that declares more data than it carries is dropped, not read past its end.
    Frame lying = vz::sim::inbound_data_frame(can_address, 0, 1, data.data(), 10);
    // The declared length inside the inbound body is raised to 100, while only 10 data bytes
    // follow.
    wire::put_u16(lying.data() + wire::header_size + inbound_off_length, 100);
    send(lying);
    EXPECT_TRUE(eventually([&] { return log.contains("declares 100 data bytes but carries 10; dropped"); }));
    // The earlier message was taken by the obtain above, so 0 held shows the lying body added
    // nothing.
    EXPECT_EQ(channel.messageBuf.held.load(), 0u);
}

using vz::test::count_call;

TEST_F(ReceivePath, TheCallbackRunsWhenAMessageEntersTheEmptyQueue)
{
    PlainChannel& channel = open({});
    std::atomic<int> calls{0};
    // count_call gets &calls as its data.
    channel.set_incoming_callback(count_call, &calls);
    const uint8_t data[] = {0, 0, 7, 0xE8};
    send(vz::sim::inbound_data_frame(can_address, 0, 1, data, sizeof data));
    send(vz::sim::inbound_data_frame(can_address, 0, 2, data, sizeof data));
    ASSERT_TRUE(eventually([&] { return channel.messageBuf.held.load() == 2; }));
    // The second message finds the queue not empty, so there is one call for two messages.
    EXPECT_EQ(calls.load(), 1);
    // Emptying the queue lets the third message run the callback again.
    read_all(channel);
    send(vz::sim::inbound_data_frame(can_address, 0, 3, data, sizeof data));
    EXPECT_TRUE(eventually([&] { return calls.load() == 2; }));
}

// Counts the calls that arrive with this side's own data separately from those that arrive with
// any other.
struct CallbackSide {
    std::atomic<int> calls{0};
    std::atomic<int> foreign{0};
};
// Globals let plain function pointers reach these counters without captures.
CallbackSide side_a;
CallbackSide side_b;
void callback_a(void* data)
{
    ++(data == &side_a ? side_a.calls : side_a.foreign);
}
void callback_b(void* data)
{
    ++(data == &side_b ? side_b.calls : side_b.foreign);
}

TEST_F(ReceivePath, TheCallbackAlwaysMeetsItsOwnData)
{
    // The application switches callbacks while messages arrive: a callback must never be called
    // with the other one's data.
    PlainChannel& channel = open({});
    channel.set_incoming_callback(callback_a, &side_a);
    std::atomic<bool> stop{false};
    // Switches between the two callbacks until stopped, while the main thread pushes messages.
    std::thread switcher([&] {
        while (!stop.load()) {
            channel.set_incoming_callback(callback_a, &side_a);
            channel.set_incoming_callback(callback_b, &side_b);
        }
    });
    PASSTHRU_MSG message = message_of(CAN, {0, 0, 7, 0xE8});
    PASSTHRU_MSG out;
    // Each message is taken right after it is pushed, so every push enters an empty queue and can
    // run the callback.
    for (int i = 0; i < 20000; ++i) {
        channel.messageBuf.msg_push(message);
        channel.messageBuf.data_obtain(&out, 1, 0);
    }
    stop.store(true);
    switcher.join();
    EXPECT_EQ(side_a.foreign.load() + side_b.foreign.load(), 0);
    // At least one call was made, so the check above had calls to look at.
    EXPECT_GT(side_a.calls.load() + side_b.calls.load(), 0);
}

TEST_F(ReceivePath, TransmitReportsMeetTheirRecords)
{
    PlainChannel& channel = open({});
    // LOOPBACK is on, so a matched record gives an echo.
    channel.loopback.store(1);
    LogCapture log;
    const PASSTHRU_MSG sent = message_of(CAN, {0x18, 0xDA, 0xF1, 0x10, 0x3E, 0x00}, CAN_29BIT_ID);
    // Records are queued oldest first: 7:3, 7:2, 7:1, then 8:1.
    add_record(channel, 7, 3, message_of(CAN, {1, 1, 1, 1}));
    add_record(channel, 7, 2, message_of(CAN, {2, 2, 2, 2}));
    add_record(channel, 7, 1, sent);
    add_record(channel, 8, 1, message_of(CAN, {4, 4, 4, 4}));
    // The report names 7:1, with time stamp 5555.
    send(report(can_address, wire::iMsgTxDone, 7, 1, 5555));
    ASSERT_TRUE(eventually([&] { return channel.messageBuf.held.load() == 1; }));
    // The two older records are passed over, one line each; the newer one stays.
    EXPECT_TRUE(log.contains("loopbackBuf head t=7:3 didn't match wire t=7:1"));
    EXPECT_TRUE(log.contains("loopbackBuf head t=7:2 didn't match wire t=7:1"));
    EXPECT_EQ(channel.loopbackBuf.held.load(), 1u);
    const auto got = read_all(channel);
    ASSERT_EQ(got.size(), 1u);
    // The echo's RxStatus is TX_MSG_TYPE with the sent message's CAN_29BIT_ID, and TxFlags keeps
    // that flag.
    EXPECT_EQ(got[0].RxStatus, static_cast<uint32_t>(TX_MSG_TYPE | CAN_29BIT_ID));
    EXPECT_EQ(got[0].TxFlags, static_cast<uint32_t>(CAN_29BIT_ID));
    EXPECT_EQ(got[0].Timestamp, 5555u);
    EXPECT_EQ(got[0].DataSize, 6u);
    EXPECT_EQ(got[0].ExtraDataIndex, 6u);
    EXPECT_EQ(got[0].Data[4], 0x3E);

    // LOOPBACK off: the record is consumed without an echo.
    channel.loopback.store(0);
    // The report for 8:1 takes its record from the queue but gives no echo, since LOOPBACK is off.
    send(report(can_address, wire::iMsgTxDone, 8, 1));
    ASSERT_TRUE(eventually([&] { return channel.loopbackBuf.held.load() == 0; }));

    // A report with no record left drains nothing and does not end the reader's work.
    send(report(can_address, wire::iMsgTxDone, 9, 1));
    EXPECT_TRUE(eventually([&] { return log.contains("loopbackBuf is now empty, how did that happen??"); }));
    // The device is either still connected or not connected at all, and the reader keeps running.
    EXPECT_TRUE(device->state.connected() || device->state.state.load() == DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(device->link.running.load());
}

TEST_F(ReceivePath, Iso15765ReportsGiveConfirmations)
{
    struct Case {
        const char* name;
        uint32_t tx_flags;
        bool loopback;
        uint32_t confirmation_status;
        uint32_t confirmation_size;
    };
    // The first case gives RxStatus 0x09 and 4 bytes, the CAN id alone. The second gives 0x189 and
    // 5 bytes, the id plus the extension byte. With LOOPBACK on, the echo follows with 0x181 and
    // all 8 bytes.
    const Case cases[] = {
        {"11-bit, LOOPBACK off: the confirmation alone", 0, false, 0x09, 4},
        {"29-bit extended addressing, LOOPBACK on: confirmation then echo", ISO15765_ADDR_TYPE | CAN_29BIT_ID, true,
         0x189, 5},
    };
    PlainChannel& channel = open({.protocol = ISO15765, .address = {1, 6}});
    // Each case takes a fresh tid, 21 then 22, so its report names its own record.
    uint16_t tid = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        channel.loopback.store(c.loopback ? 1 : 0);
        add_record(channel, ++tid, 1, message_of(ISO15765, {0x18, 0xDA, 0x10, 0xF1, 0x55, 0x22, 0xF1, 0x90}, c.tx_flags));
        send(report({1, 6}, wire::iMsgTxDone, tid, 1, 777));
        const uint32_t expected = c.loopback ? 2 : 1;
        ASSERT_TRUE(eventually([&] { return channel.messageBuf.held.load() == expected; }));
        const auto got = read_all(channel);
        ASSERT_EQ(got.size(), expected);
        EXPECT_EQ(got[0].RxStatus, c.confirmation_status);
        EXPECT_EQ(got[0].DataSize, c.confirmation_size);
        EXPECT_EQ(got[0].ExtraDataIndex, 0u);
        EXPECT_EQ(got[0].Timestamp, 777u);
        EXPECT_EQ(got[0].TxFlags, c.tx_flags);
        // Data[3] is 0xF1, the last byte of the CAN id.
        EXPECT_EQ(got[0].Data[3], 0xF1);
        if (c.loopback) {
            EXPECT_EQ(got[1].RxStatus, 0x181u);
            EXPECT_EQ(got[1].DataSize, 8u);
        }
    }
}

TEST_F(ReceivePath, PeriodicReportsEchoTheStoredMessage)
{
    PlainChannel& channel = open({.protocol = ISO9141, .address = kline_address, .rx_mask = 0x40000000});
    channel.loopback.store(1);
    // The message is stored in the periodic list as entry 0x12, which the second report below
    // names.
    channel.valdra_add_to_periodic_list(message_of(ISO9141, {0x68, 0x6A, 0xF1, 0x3E}), 0x12, 501);
    // This report names 0x13, which is not stored, so it yields nothing. Only the 0x12 report
    // gives the one echo.
    send(report(kline_address, 266, 0, 0x13));  // names no stored entry
    send(report(kline_address, 266, 0, 0x12, 4242));
    ASSERT_TRUE(eventually([&] { return channel.messageBuf.held.load() == 1; }));
    const auto got = read_all(channel);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].ProtocolID, static_cast<uint32_t>(ISO9141));
    EXPECT_EQ(got[0].RxStatus, static_cast<uint32_t>(TX_MSG_TYPE));
    EXPECT_EQ(got[0].Timestamp, 4242u);
    EXPECT_EQ(got[0].DataSize, 4u);
}

TEST_F(ReceivePath, LossReportsSetTheOverflowFlag)
{
    PlainChannel& channel = open({});
    LogCapture log;
    for (const int32_t code : {267, 281}) {
        // The flag is cleared before each report, so each is seen to set it on its own.
        channel.rx_overflow.store(0);
        send(report(can_address, code, 0, 0));
        EXPECT_TRUE(eventually([&] { return channel.rx_overflow.load() == 1; }));
    }
    EXPECT_TRUE(log.contains("!! Firmware sent iMsgRxMsgLost indicating it lost a message due to resource issues"));
    EXPECT_TRUE(log.contains("!! Firmware sent an iMsgRxQueueOvflw indicating that it lost a message"));
}

TEST_F(ReceivePath, ReportsMeetRecordsWhileTheEngineRemovesItsOwn)
{
    // The reader takes the oldest records while the API thread removes its newest ones: a report
    // that finds the queue emptied meanwhile is no broken queue.
    PlainChannel& channel = open({});
    std::atomic<bool> stop{false};
    std::thread remover([&] {
        const PASSTHRU_MSG message = message_of(CAN, {1, 2, 3, 4});
        while (!stop.load()) {
            add_record(channel, 5, 1, message);
            channel.loopbackBuf.discard_newest_of(5, 1);
        }
    });
    cLoopbackRecord record;
    int rounds = 0;
    // run catches anything thrown, so Caught{} means none of the 20000 takes threw.
    const Caught caught = run([&] {
        for (; rounds < 20000; ++rounds)
            take_loopback_record(channel, 6, 1, record);
    });
    stop.store(true);
    remover.join();
    // A queue emptied between a look and a take would have been the disconnect error.
    EXPECT_EQ(caught, Caught{});
    EXPECT_EQ(rounds, 20000);
}

} // namespace
