// The channel engine against the simulated device's own channels on the simulated vehicle: filters
// decide what reaches the channel, writes go on the bus and are reported, the device's queue fills
// and the engine resends, periodic messages come back as echoes.
#include <gtest/gtest.h>

#include <future>

#include "engine_on_sim.h"
#include "passthru/channels/transmit_engine.h"
#include "sim/bus_peers.h"
#include "sim/transmit_script.h"

using namespace channel_test;
using vz::sim::CanFrame;

namespace {

class EngineOnVehicle : public DeviceOnSim {
public:
    void SetUp() override
    {
        DeviceOnSim::SetUp();
        // A write that is answered ends at once whatever the grace; 300 ms did not always cover a write
        // of half a megabyte and its answer under the sanitizers on a busy machine. The tests of silence
        // shorten it themselves.
        timing().write_grace_ms = 5000;
        model().set_device_open(true);
        channel = std::make_unique<PlainChannel>(device.get(), 60, ChannelOptions{});
        channel->open_with_pins(can_address, 0, 500000, channel->pins);
        channel->register_address();
        peer = vz::sim::BusPeer::attach(firmware->vehicle());
        take_requests();
    }
    void TearDown() override
    {
        peer->detach();
        channel->unregister_address();
        channel.reset();
        DeviceOnSim::TearDown();
    }

    static CanFrame frame_of(uint32_t id, std::vector<uint8_t> bytes)
    {
        CanFrame frame;
        frame.id = id;
        frame.length = static_cast<uint8_t>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), frame.data.begin());
        return frame;
    }

    void pass_filter(std::vector<uint8_t> mask, std::vector<uint8_t> pattern)
    {
        uint32_t id = 0;
        channel->start_msg_filter(message_of(CAN, mask), PASS_FILTER, message_of(CAN, pattern), id);
    }

    Caught write(const std::vector<PASSTHRU_MSG>& msgs, uint32_t timeout, uint32_t& num)
    {
        return run([&] { valdra_outbound(static_cast<uint32_t>(msgs.size()), *channel, msgs.data(), &num, timeout); });
    }

    static std::vector<PASSTHRU_MSG> requests(uint32_t count)
    {
        std::vector<PASSTHRU_MSG> out;
        for (uint32_t i = 0; i < count; ++i)
            out.push_back(message_of(CAN, {0, 0, 7, 0xDF, 2, 1, static_cast<uint8_t>(i)}));
        return out;
    }

    std::unique_ptr<PlainChannel> channel;
    std::shared_ptr<vz::sim::BusPeer> peer;
};

TEST_F(EngineOnVehicle, FramesPassTheFiltersAndWritesReachTheBus)
{
    // Nothing passes before a PASS filter; then only what it lets through.
    peer->send(vz::sim::can6_14, frame_of(0x7E8, {2, 0x41, 0}));
    pass_filter({0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 7, 0xE8});
    peer->send(vz::sim::can6_14, frame_of(0x7E9, {2, 0x41, 1}));
    peer->send(vz::sim::can6_14, frame_of(0x7E8, {2, 0x41, 2}));
    ASSERT_TRUE(eventually([&] { return channel->messageBuf.held.load() == 1; }));
    PASSTHRU_MSG got{};
    ASSERT_EQ(channel->messageBuf.data_obtain(&got, 1, 0), 1u);
    EXPECT_EQ(got.ProtocolID, static_cast<uint32_t>(CAN));
    EXPECT_EQ(got.DataSize, 7u);
    EXPECT_EQ(got.Data[3], 0xE8);
    EXPECT_EQ(got.Data[6], 2);

    channel->loopback.store(1);
    uint32_t num = 0;
    const Caught sent = write(requests(3), 200, num);
    EXPECT_EQ(sent.code, 0u) << sent.text;
    EXPECT_EQ(num, 3u);
    ASSERT_TRUE(peer->wait_heard(3, bound));
    EXPECT_EQ(peer->heard()[2].frame.id, 0x7DFu);
    // Each reported message comes back as its echo.
    ASSERT_TRUE(eventually([&] { return channel->messageBuf.held.load() == 3; }));
    std::vector<PASSTHRU_MSG> echoes(3);
    ASSERT_EQ(channel->messageBuf.data_obtain(echoes.data(), 3, 0), 3u);
    EXPECT_EQ(echoes[2].RxStatus, static_cast<uint32_t>(TX_MSG_TYPE));
    EXPECT_EQ(echoes[2].Data[6], 2);
    EXPECT_EQ(channel->loopbackBuf.held.load(), 0u);

    channel->loopback.store(0);
    const Caught queued = write(requests(2), 0, num);
    EXPECT_EQ(queued.code, 0u) << queued.text;
    EXPECT_EQ(num, 2u);
}

TEST_F(EngineOnVehicle, AFullDeviceQueueIsRefilledAfterTransmitReports)
{
    // A busy bus: two messages fit the device's queue; once the bus frees, the engine resends.
    firmware->transmit().set_queue_depth(2);
    firmware->transmit().hold(true);
    uint32_t num = 0;
    auto writing = std::async(std::launch::async, [&] { return write(requests(5), 1000, num); });
    // The device refused the third message; the engine now waits for room.
    ASSERT_TRUE(eventually([&] { return channel->tx_queue_full.load() == 1; }));
    firmware->transmit().hold(false);
    const Caught caught = writing.get();
    EXPECT_EQ(caught.code, 0u) << caught.text;
    EXPECT_EQ(num, 5u);
    ASSERT_TRUE(peer->wait_heard(5, bound));
    std::vector<uint8_t> order;
    for (const auto& record : peer->heard())
        order.push_back(record.frame.data[2]);
    EXPECT_EQ(order, (std::vector<uint8_t>{0, 1, 2, 3, 4}));
}

TEST_F(EngineOnVehicle, QueueFullWithTimeoutZero)
{
    firmware->transmit().set_queue_depth(2);
    firmware->transmit().hold(true);
    uint32_t num = 0;
    const Caught caught = write(requests(5), 0, num);
    EXPECT_EQ(caught.code, static_cast<uint32_t>(ERR_BUFFER_FULL));
    EXPECT_EQ(caught.text, "Only queued 2 of 5 messages");
    EXPECT_EQ(num, 2u);
    EXPECT_EQ(channel->loopbackBuf.held.load(), 2u);
    firmware->transmit().hold(false);
    ASSERT_TRUE(peer->wait_heard(2, bound));
    EXPECT_TRUE(eventually([&] { return channel->loopbackBuf.held.load() == 0; }));
}

TEST_F(EngineOnVehicle, ScriptedFailuresAndSilence)
{
    uint32_t num = 0;
    firmware->transmit().next({.fail_at = 4, .failure = wire::iMsgDiscardedNoAck});
    const Caught failed = write(requests(10), 500, num);
    EXPECT_EQ(failed.code, static_cast<uint32_t>(ERR_TIMEOUT));
    EXPECT_EQ(failed.text, "Only sent 6 of 10 messages");
    EXPECT_EQ(num, 6u);
    EXPECT_EQ(channel->loopbackBuf.held.load(), 0u);

    firmware->transmit().next({.answer = 268});
    const Caught refused = write(requests(1), 500, num);
    EXPECT_EQ(refused.code, static_cast<uint32_t>(ERR_FAILED));
    EXPECT_EQ(refused.text.rfind("Firmware error 268", 0), 0u) << refused.text;
    channel->loopbackBuf.clear();

    timing().write_grace_ms = 50;
    firmware->transmit().next({.silent = true, .no_reports = true});
    const Caught silent = write(requests(1), 20, num);
    EXPECT_EQ(silent.code, static_cast<uint32_t>(ERR_DEVICE_NOT_CONNECTED));
}

TEST_F(EngineOnVehicle, PeriodicMessagesComeBackAsEchoes)
{
    channel->loopback.store(1);
    uint32_t id = 0;
    channel->start_periodic_msg(message_of(CAN, {0, 0, 7, 0xDF, 1, 0x3E}), 5, id);
    ASSERT_TRUE(eventually([&] { return channel->messageBuf.held.load() >= 2; }));
    PASSTHRU_MSG echo{};
    ASSERT_EQ(channel->messageBuf.data_obtain(&echo, 1, 0), 1u);
    EXPECT_EQ(echo.RxStatus, static_cast<uint32_t>(TX_MSG_TYPE));
    EXPECT_EQ(echo.Data[5], 0x3E);
    channel->stop_periodic_msg(id);
    EXPECT_TRUE(channel->periodic_msgs.empty());
    EXPECT_TRUE(peer->wait_heard(2, bound));
}

} // namespace
