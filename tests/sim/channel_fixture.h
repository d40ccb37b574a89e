// A simulated device with a raw CAN channel open at 0x0501 on pins 6/14 (the vehicle's can6-14),
// a peer on that network, and builders for the channel commands, seen through a raw client.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "sim/bus_peers.h"
#include "sim/firmware_fixture.h"

namespace vz::test {

inline constexpr cValdraAddress can_channel{1, 5};
inline constexpr uint32_t can_29bit = 0x100;

inline Frame with_bytes(Frame frame, const std::vector<uint8_t>& bytes)
{
    frame.insert(frame.end(), bytes.begin(), bytes.end());
    return frame;
}

// cTableAddEntry for table 0 or 1: TxFlags, type, pattern size, mask, pattern.
inline Frame filter_request(uint32_t table, uint16_t tid, uint16_t tx_flags, const std::vector<uint8_t>& mask,
                            const std::vector<uint8_t>& pattern)
{
    Frame frame = request_frame(wire::cTableAddEntry, can_channel, tid, {table});
    frame.resize(20);
    wire::put_u16(frame.data() + 16, tx_flags);
    frame[18] = static_cast<uint8_t>(table + 1);
    frame[19] = static_cast<uint8_t>(pattern.size());
    return with_bytes(with_bytes(frame, mask), pattern);
}

inline Frame periodic_request(uint16_t tid, uint32_t interval_ms, uint32_t tx_flags, const std::vector<uint8_t>& data)
{
    Frame frame = request_frame(wire::cTableAddEntry, can_channel, tid, {4, interval_ms, tx_flags});
    frame.push_back(static_cast<uint8_t>(data.size()));
    return with_bytes(frame, data);
}

// One message of a write: `index` counts from the write's end, the last one 1.
inline Frame outbound_request(uint16_t tid, uint16_t index, const std::vector<uint8_t>& data, uint32_t timeout_ms = 0,
                              uint32_t tx_flags = 0)
{
    Frame frame = request_frame(wire::cOutboundData, can_channel, tid, {tx_flags, timeout_ms, 0});
    wire::put_u16(frame.data() + wire::off_min_tid, index);
    wire::put_u16(frame.data() + 20, static_cast<uint16_t>(data.size()));
    return with_bytes(frame, data);
}

// A request of the builders above sent to another channel.
inline Frame addressed_to(Frame frame, cValdraAddress at)
{
    frame[wire::off_dest_board] = at.board;
    frame[wire::off_dest_resource] = at.resource;
    return frame;
}

inline uint16_t command_of(const Frame& frame) { return wire::get_u16(frame.data() + wire::off_command); }
inline bool is_inbound(const Frame& frame) { return command_of(frame) == wire::cInboundData; }
inline uint16_t maj_of(const Frame& frame) { return wire::get_u16(frame.data() + wire::off_maj_tid); }
inline uint16_t min_of(const Frame& frame) { return wire::get_u16(frame.data() + wire::off_min_tid); }
inline int32_t code_of(const Frame& frame) { return static_cast<int32_t>(wire::get_u32(frame.data() + 12)); }

class ChannelTest : public FirmwareTest {
protected:
    void SetUp() override
    {
        FirmwareTest::SetUp();
        peer = vz::sim::BusPeer::attach(vehicle());
        ASSERT_EQ(reply_status(ask(request_frame(wire::cOpenDevice, main_board, 1))), 0);
        ASSERT_EQ(reply_status(ask(request_frame(wire::cOpenChannel, can_channel, 2, {0, 500000}))), 0);
        ASSERT_EQ(reply_status(ask(request_frame(wire::cSetPin, can_channel, 3, {1, 6, 14}))), 0);
    }
    void TearDown() override { peer->detach(); }

    vz::sim::SimVehicle& vehicle() { return firmware->vehicle(); }

    // Sends a request and returns its reply, passing over the channels' traffic.
    Frame ask(const Frame& request)
    {
        EXPECT_TRUE(client->send(request));
        std::optional<Frame> reply =
            next_where([](const Frame& f) { return (command_of(f) & wire::reply_bit) != 0; });
        EXPECT_TRUE(reply.has_value()) << "no reply to command " << command_of(request);
        return reply.value_or(Frame{});
    }
    vz::sim::TransmitScript& transmit() { return firmware->transmit(); }

    uint32_t add_filter(uint32_t table, uint16_t tx_flags, const std::vector<uint8_t>& mask,
                        const std::vector<uint8_t>& pattern)
    {
        const Frame reply = ask(filter_request(table, 10, tx_flags, mask, pattern));
        EXPECT_EQ(reply_status(reply), 0);
        EXPECT_EQ(reply.size(), 24u);
        return reply.size() >= 24 ? wire::get_u32(reply.data() + 20) : 0;
    }

    // The next frame from the device that `wanted` accepts, skipping the others; none within the bound.
    std::optional<Frame> next_where(const std::function<bool(const Frame&)>& wanted)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            std::optional<Frame> frame = client->receive(std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()));
            if (frame && wanted(*frame))
                return frame;
        }
        return std::nullopt;
    }

    // The frames of a write: its answer and reports, until `count` of them came.
    std::vector<Frame> write_frames(size_t count)
    {
        std::vector<Frame> got;
        while (got.size() < count) {
            std::optional<Frame> frame = client->receive();
            if (!frame)
                break;
            got.push_back(*frame);
        }
        return got;
    }

    std::shared_ptr<vz::sim::BusPeer> peer;
};

inline vz::sim::CanFrame can(uint32_t id, std::vector<uint8_t> data, bool extended = false)
{
    vz::sim::CanFrame frame;
    frame.id = id;
    frame.extended = extended;
    frame.length = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), frame.data.begin());
    return frame;
}

} // namespace vz::test
