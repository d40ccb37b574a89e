// Two devices on one simulated vehicle, as two hosts on one car: one host stops reading its device
// (stopped in a debugger) while the bus is busy. It loses its own frames, counted and reported to
// it, and holds up neither the other host nor the vehicle's units.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "can_api_on_sim.h"
#include "passthru/api/api_functions.h"
#include "passthru/protocol/can_id.h"
#include "sim/uds_control_unit.h"
#include "support/firmware_client.h"

namespace api_test {
namespace {

using std::chrono::milliseconds;
using vz::sim::Frame;
using vz::test::request_frame;

vz::sim::SimDeviceOptions device_options(std::string serial, size_t queue_max, milliseconds stall_limit)
{
    vz::sim::SimDeviceOptions options;
    options.serial = std::move(serial);
    options.output_queue_max = queue_max;
    options.stall_limit = stall_limit;
    return options;
}

constexpr cValdraAddress raw_can{1, 5};
constexpr size_t flood_frames = 20000;
constexpr uint32_t flood_id = 0x123;

class StalledHost : public ApiOnSim {
protected:
    void SetUp() override
    {
        ApiOnSim::SetUp();
        stalled_device.plug();
        reading_device.plug();
        unit = vz::sim::UdsControlUnit::attach(*vehicle);

        // The host that will stop reading: a CAN channel on the unit's bus that passes the flood's frames.
        stalled_host = std::make_unique<vz::test::FirmwareClient>(stalled_device.path());
        ASSERT_TRUE(stalled_host->opened());
        const Frame pass_flood = [] {
            Frame frame = request_frame(wire::cTableAddEntry, raw_can, 4, {0});
            frame.resize(20);
            frame[18] = 1; // PASS
            frame[19] = 4; // a mask and a pattern of four bytes
            frame.insert(frame.end(), {0xFF, 0xFF, 0xFF, 0xFF});
            frame.resize(frame.size() + wire::can_id_size);
            wire::can_id_write(frame.data() + frame.size() - wire::can_id_size, flood_id);
            return frame;
        }();
        for (const Frame& request : {request_frame(wire::cOpenDevice, wire::main_board, 1),
                                     request_frame(wire::cOpenChannel, raw_can, 2, {0, 500000}),
                                     request_frame(wire::cSetPin, raw_can, 3, {1, 6, 14}), pass_flood}) {
            const auto reply = stalled_host->transact(request);
            ASSERT_TRUE(reply.has_value());
            ASSERT_EQ(vz::test::reply_status(*reply), 0);
        }
    }
    void TearDown() override
    {
        stalled_host.reset();
        unit->detach();
        ApiOnSim::TearDown();
    }

    std::shared_ptr<vz::sim::SimVehicle> vehicle =
        std::make_shared<vz::sim::SimVehicle>(vz::sim::SimVehicleOptions{.log_frames = false});
    // A small queue and a short stall limit keep the test short.
    vz::sim::SimDevice stalled_device{env.device_dir(), device_options("QZ7SIM0001111111", 64u << 10, milliseconds(50))};
    vz::sim::SimDevice reading_device{env.device_dir(), device_options("QZ7SIM0002222222", 64u << 10, milliseconds(50))};
    vz::sim::FirmwareCommands stalled_firmware{stalled_device, vehicle};
    vz::sim::FirmwareCommands reading_firmware{reading_device, vehicle};
    std::shared_ptr<vz::sim::UdsControlUnit> unit;
    std::unique_ptr<vz::test::FirmwareClient> stalled_host;
};

TEST_F(StalledHost, LosesItsOwnFramesCountedAndHoldsUpNobody)
{
    // A flood on the bus, from the vehicle's own thread (the one the units answer from too).
    std::atomic<bool> flooded{false};
    vehicle->inject_after(milliseconds(0), vz::sim::can6_14, can_frame(flood_id, {1, 2, 3, 4, 5, 6, 7, 8}),
                          flood_frames);
    vehicle->run_after(milliseconds(0), [&] { flooded = true; });

    // The other host reads the VIN through its own device meanwhile.
    uint32_t device_id = 0, channel_id = 0, filter_id = 0;
    std::string name = display_name_of("QZ7SIM0002222222");
    ASSERT_EQ(result_of(pass_thru_open(name.data(), &device_id)), Result{});
    ASSERT_EQ(result_of(pass_thru_connect(device_id, ISO15765, 0, 500000, &channel_id)), Result{});
    PASSTHRU_MSG mask = can_msg(ISO15765, 0xFFFFFFFF), pattern = can_msg(ISO15765, 0x7E8),
                 flow = can_msg(ISO15765, 0x7E0);
    ASSERT_EQ(result_of(pass_thru_start_msg_filter(channel_id, FLOW_CONTROL_FILTER, &mask, &pattern, &flow,
                                                   &filter_id)),
              Result{});
    PASSTHRU_MSG request = can_msg(ISO15765, 0x7E0, {0x22, 0xF1, 0x90});
    uint32_t n = 1;
    ASSERT_EQ(result_of(pass_thru_write_msgs(channel_id, &request, &n, 1000)), Result{});
    PASSTHRU_MSG vin{};
    for (;;) {
        n = 1;
        ASSERT_EQ(result_of(pass_thru_read_msgs(channel_id, &vin, &n, 2000)), Result{});
        if ((vin.RxStatus & (TX_INDICATION | START_OF_MESSAGE)) == 0)
            break;
    }
    EXPECT_EQ(std::string(vin.Data + 7, vin.Data + vin.DataSize), std::string(vz::sim::uds_vin));

    // The stopped host's device dropped what did not fit, and only that host's.
    ASSERT_TRUE(device_test::eventually([&] { return flooded.load(); }));
    const size_t dropped = stalled_device.frames_dropped();
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(reading_device.frames_dropped(), 0u);

    // Once it reads again, it gets what waited for it, told of the loss on the channel that had it,
    // then the answer to its next request.
    ASSERT_TRUE(stalled_host->send(request_frame(wire::cEchoPacket, wire::main_board, 5)));
    size_t received = 0, loss_reports = 0;
    for (;;) {
        const auto frame = stalled_host->receive();
        ASSERT_TRUE(frame.has_value());
        const wire::cWireHeader header = wire::cWireHeader::read(frame->data());
        if (header.command == (wire::cEchoPacket | wire::reply_bit))
            break;
        received += header.command == wire::cInboundData ? 1 : 0;
        if (header.command == wire::cIndication &&
            static_cast<int32_t>(wire::get_u32(frame->data() + wire::off_indication_code)) == wire::iMsgRxQueueOvflw) {
            EXPECT_EQ(header.source, raw_can);
            ++loss_reports;
        }
    }
    EXPECT_EQ(received + dropped, flood_frames);
    EXPECT_EQ(loss_reports, 1u);
}

} // namespace
} // namespace api_test
