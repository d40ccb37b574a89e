// The connection state: a break found by the reader thread or marked by an API thread stops the link
// and wakes every waiter; the device object's end waits for its reader thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "passthru/api/export_frame.h"
#include "passthru/common/errors.h"
#include "passthru/device/device_commands.h"
#include "support/device_on_sim.h"
#include "support/recording_channel.h"
#include "sim/device_frames.h"
#include "support/channel_addresses.h"

using namespace device_test;
using vz::sim::ScriptedReply;

namespace {

using vz::test::can_address;

uint32_t code_of(const std::function<void()>& call)
{
    try {
        call();
    } catch (const valdraErrorBase& e) {
        return e.code;
    }
    return 0;
}

class ConnectionState : public DeviceOnSim {
protected:
    // A transaction on another thread that the device never answers.
    std::future<uint32_t> unanswered_transaction()
    {
        ScriptedReply silent;
        silent.silent = true;
        script().next(wire::cGetValue, silent);
        auto waiting = std::async(std::launch::async, [this] {
            return code_of([this] { get_main_board_value(*device, 42); });
        });
        EXPECT_TRUE(eventually([this] { return device->respFifo.waiting_count() > 0; }));
        return waiting;
    }

    // A read of the channel's receive queue on another thread that nothing feeds.
    std::future<uint32_t> waiting_read(RecordingChannel& channel)
    {
        auto waiting = std::async(std::launch::async, [&channel] {
            return code_of([&channel] {
                PASSTHRU_MSG message;
                channel.messageBuf.data_obtain(&message, 1, 4000);
            });
        });
        EXPECT_TRUE(eventually([&channel] { return channel.messageBuf.waiting_count() > 0; }));
        return waiting;
    }
};

TEST_F(ConnectionState, ConnectedOnlyFromNotConnected)
{
    EXPECT_FALSE(device->state.connected());
    EXPECT_TRUE(device->state.mark_connected());
    EXPECT_TRUE(device->state.connected());
    device->state.connection_broken();
    EXPECT_FALSE(device->state.mark_connected());
    EXPECT_EQ(device->state.state.load(), DEVICE_CONNECTION_BROKEN);
}

TEST_F(ConnectionState, BreakMarkedByAnApiThreadWakesEveryWaiter)
{
    timing().transaction_ms = 4000;
    device->state.mark_connected();
    RecordingChannel channel{device.get(), 30, CAN, can_address};
    channel.register_address();
    auto transaction = unanswered_transaction();
    auto read = waiting_read(channel);
    const auto start = std::chrono::steady_clock::now();
    device->state.connection_broken();
    EXPECT_EQ(transaction.get(), static_cast<uint32_t>(ERR_DEVICE_NOT_CONNECTED));
    EXPECT_EQ(read.get(), static_cast<uint32_t>(ERR_DEVICE_NOT_CONNECTED));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(device->state.state.load(), DEVICE_CONNECTION_BROKEN);
    EXPECT_FALSE(device->link.running.load());
    EXPECT_TRUE(sim.wait_connected(false, bound));
    // The loopback queue is not the reader's to stop.
    EXPECT_TRUE(channel.loopbackBuf.is_running());

    // A second call finds everything stopped.
    device->state.connection_broken();
    EXPECT_EQ(device->state.state.load(), DEVICE_CONNECTION_BROKEN);
    channel.unregister_address();
}

TEST_F(ConnectionState, BreakFoundByTheReaderThreadWakesEveryWaiter)
{
    LogCapture log;
    timing().transaction_ms = 4000;
    device->state.mark_connected();
    RecordingChannel channel{device.get(), 31, CAN, can_address};
    channel.register_address();
    auto transaction = unanswered_transaction();
    auto read = waiting_read(channel);
    sim.unplug();
    EXPECT_EQ(transaction.get(), static_cast<uint32_t>(ERR_DEVICE_NOT_CONNECTED));
    EXPECT_EQ(read.get(), static_cast<uint32_t>(ERR_DEVICE_NOT_CONNECTED));
    EXPECT_EQ(device->state.state.load(), DEVICE_CONNECTION_BROKEN);
    EXPECT_TRUE(log.contains("   upstream_main disconnect\r\n"));

    // The next call of the application finds the device gone.
    try {
        check_device_connected(device.get());
        FAIL() << "no error";
    } catch (const valdraErrorBase& e) {
        EXPECT_EQ(e.code, static_cast<uint32_t>(ERR_DEVICE_NOT_CONNECTED));
        EXPECT_FALSE(e.disconnect);
        EXPECT_EQ(e.device, device.get());
        EXPECT_EQ(narrow(e.frozen_text()), "Device not connected or connection broken");
    }
    channel.unregister_address();
}

TEST_F(ConnectionState, DisconnectErrorReachingTheExportFrameBreaksTheDevice)
{
    device->state.mark_connected();
    valdraErrorDisconnect error(device.get());
    EXPECT_EQ(status_from_valdra_error(error), static_cast<uint32_t>(ERR_DEVICE_NOT_CONNECTED));
    EXPECT_EQ(device->state.state.load(), DEVICE_CONNECTION_BROKEN);
    EXPECT_TRUE(sim.wait_connected(false, bound));
}

TEST_F(ConnectionState, DeviceObjectEndsAfterItsReaderThread)
{
    // The device keeps sending while its object goes: nothing may reach the queues once they are gone.
    RecordingChannel* channel = new RecordingChannel{device.get(), 32, CAN, can_address};
    channel->register_address();
    std::atomic<bool> sending{true};
    std::thread flood([&] {
        const uint8_t data[] = {0, 0, 7, 0xE8};
        while (sending.load())
            firmware->send_unsolicited(vz::sim::inbound_data_frame(can_address, 0, 1, data, sizeof data));
    });
    ASSERT_TRUE(eventually([&] { return !channel->deliveries().empty(); }));
    channel->unregister_address();
    delete channel;
    device.reset();
    sending = false;
    flood.join();
    EXPECT_TRUE(sim.wait_connected(false, bound));
}

// What must not happen within this time is taken as not happening.
constexpr auto not_within = std::chrono::milliseconds(50);

TEST_F(ConnectionState, DeviceObjectEndsOnlyOnceItsReaderLeftAHandler)
{
    // The channel belongs to another device object, so that it outlives this one.
    cPassThruDevice other(0, 2, L"OTHER");
    RecordingChannel channel{&other, 33, CAN, can_address};
    device->channels.insert_locked(can_address, &channel);
    std::promise<void> inside;
    std::promise<void> release;
    auto released = release.get_future().share();
    channel.on_inbound = [&] {
        inside.set_value();
        released.wait();
    };
    const uint8_t data[] = {0, 0, 7, 0xE8};
    firmware->send_unsolicited(vz::sim::inbound_data_frame(can_address, 0, 1, data, sizeof data));
    ASSERT_EQ(inside.get_future().wait_for(bound), std::future_status::ready);
    auto destroying = std::async(std::launch::async, [&] { device.reset(); });
    EXPECT_EQ(destroying.wait_for(not_within), std::future_status::timeout) << "destroyed under its reader";
    release.set_value();
    EXPECT_EQ(destroying.wait_for(bound), std::future_status::ready);
}

TEST_F(ConnectionState, DeviceObjectEndsOnlyOnceNoSenderIsInsideATransaction)
{
    std::promise<void> inside;
    std::promise<void> leave;
    auto left = leave.get_future().share();
    std::thread sender([&] {
        const LockGuard in_transaction(device->transaction_lock);
        inside.set_value();
        left.wait();
    });
    inside.get_future().wait();
    auto destroying = std::async(std::launch::async, [&] {
        device->state.connection_broken();
        device.reset();
    });
    EXPECT_EQ(destroying.wait_for(not_within), std::future_status::timeout)
        << "its transaction lock destroyed while held";
    leave.set_value();
    sender.join();
    EXPECT_EQ(destroying.wait_for(bound), std::future_status::ready);
}

TEST_F(ConnectionState, TheDisconnectDumpHookIsSetOnceNotByEveryDevice)
{
    // Reader threads of other devices read the hook while a device is built.
    const DisconnectDumpHook installed = current_disconnect_dump_hook();
    ASSERT_NE(installed, nullptr);
    const DisconnectDumpHook stand_in = [](cPassThruDevice*) {};
    set_disconnect_dump_hook(stand_in);
    {
        cPassThruDevice another(0, 2, L"ANOTHER");
    }
    EXPECT_EQ(current_disconnect_dump_hook(), stand_in) << "a device constructor wrote the hook again";
    set_disconnect_dump_hook(installed);
}

class BluetoothLink : public ::testing::Test {};

TEST_F(BluetoothLink, BreakWaitsTheSettleTime)
{
    TimingScope timings;
    timing().bt_settle_ms = 60;
    cPassThruDevice device{1, 0, L"BT-DEVICE"};
    const auto start = std::chrono::steady_clock::now();
    // The Bluetooth streams open nothing: the reader's first read fails and it marks the break.
    device.link.start(device.name);
    ASSERT_TRUE(eventually([&] { return device.state.state.load() == DEVICE_CONNECTION_BROKEN; }));
    device.link.join();
    // The settle wait counts whole ticks of the millisecond clock, so up to one tick may be short.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(59));
}

} // namespace
