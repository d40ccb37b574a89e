// A device object of the library on a simulated device with its command set: the link started, the
// waits shortened, the debug log capturable. For the tests of the device and channel layers.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "passthru/common/text.h"
#include "passthru/common/thread_library.h"
#include "passthru/common/timing.h"
#include "passthru/device/device.h"
#include "passthru/protocol/wire_protocol.h"
#include "sim/device_folder.h"
#include "sim/firmware_commands.h"
#include "sim/sim_device.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/timing_scope.h"
#include "support/wide_text.h"

namespace device_test {

using vz::sim::Frame;

constexpr auto bound = vz::test::wait_bound;

// The library's threads, mutexes and conditions come from the process in these tests.
struct BindThreads : ::testing::Environment {
    void SetUp() override { bind_pthreads_from_process(); }
};
inline const auto* const bind_threads = ::testing::AddGlobalTestEnvironment(new BindThreads);

using vz::test::narrow;
using vz::test::wide;

using vz::test::eventually;
using vz::test::LogCapture;

using vz::test::TimingScope;

// A library device object whose link runs to a simulated device with its command set.
class DeviceOnSim : public ::testing::Test {
public:
    void SetUp() override
    {
        ::setenv("VZ_DEVICE_DIR", folder.path().c_str(), 1);
        // Transactions that are answered end at once; only the ones meant to time out see this.
        timing().transaction_ms = 2000;
        sim.plug();
        firmware = std::make_unique<vz::sim::FirmwareCommands>(sim);
        device = std::make_unique<cPassThruDevice>(0, 1, wide(sim.instance_id()));
        device->link.start(device->name);
        ASSERT_TRUE(sim.wait_connected(true, bound));
    }
    void TearDown() override
    {
        if (device)
            device->state.connection_broken();
        device.reset();
        firmware.reset();
        // The device stops before the fixture goes: no call of its thread outlives the fixture's members.
        sim.unplug();
        ::unsetenv("VZ_DEVICE_DIR");
    }

    vz::sim::FirmwareModel& model() { return firmware->model(); }
    vz::sim::ReplyScript& script() { return firmware->script(); }

    // The requests the device received since the last call.
    std::vector<Frame> take_requests()
    {
        std::vector<Frame> frames = sim.frames_received();
        sim.clear_frames_received();
        return frames;
    }

    TimingScope timing_scope;
    vz::sim::SimDeviceFolder folder;
    vz::sim::SimDevice sim{folder.path()};
    std::unique_ptr<vz::sim::FirmwareCommands> firmware;
    std::unique_ptr<cPassThruDevice> device;
};

inline uint16_t command_of(const Frame& frame)
{
    return wire::get_u16(frame.data() + wire::off_command);
}

inline uint16_t tid_of(const Frame& frame)
{
    return wire::get_u16(frame.data() + wire::off_maj_tid);
}

// A frame of the given bytes, for the dispatcher.
inline Frame reply_to(uint16_t command, cValdraAddress from, uint16_t tid, int32_t status, size_t length = 20)
{
    Frame frame(length, 0);
    wire::cWireHeader header;
    header.destination = wire::pc_address;
    header.source = from;
    header.command = static_cast<uint16_t>(command | wire::reply_bit);
    header.maj_tid = tid;
    header.write(frame.data());
    if (length >= 16)
        wire::put_u32(frame.data() + wire::off_retval, static_cast<uint32_t>(status));
    return frame;
}

} // namespace device_test
