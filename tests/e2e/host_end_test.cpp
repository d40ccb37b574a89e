// Hosts that end without PassThruClose while a periodic message runs, and one that forks with its
// device open: the host of tests/fixtures/ending_host.cpp with the built library, its device served by
// the simulator in this process, whose frame log shows what the library sent and whose vehicle's log
// shows what went on the bus.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "passthru/protocol/wire_protocol.h"
#include "support/built_files.h"
#include "support/eventually.h"
#include "support/headless_machine.h"
#include "support/program_process.h"
#include "support/sim_devices.h"
#include "support/sim_serials.h"
#include "support/wait_bound.h"

namespace {

using namespace std::chrono_literals;
using vz::test::ProgramProcess;
using vz::test::wait_bound;

// Ten times the host's periodic interval: a message still running shows within it.
constexpr auto periodic_silence = 100ms;

class EndingHost : public ::testing::Test {
protected:
    // The host, once its periodic message is on the bus.
    std::unique_ptr<ProgramProcess> start(const char* how)
    {
        device.device->clear_frames_received();
        auto host =
            std::make_unique<ProgramProcess>(vz::built::ending_host, std::vector<std::string>{vz::built::library, how});
        EXPECT_EQ(host->read_line(wait_bound), "ready");
        vehicle().clear_bus_log();
        EXPECT_TRUE(vehicle().wait_for_bus_frames(1, wait_bound));
        return host;
    }

    vz::sim::SimVehicle& vehicle() { return device.firmware->vehicle(); }

    size_t closes_received() const
    {
        size_t closes = 0;
        for (const vz::sim::Frame& frame : device.device->frames_received())
            if (frame.size() >= wire::header_size &&
                wire::cWireHeader::read(frame.data()).command == wire::cCloseDevice)
                ++closes;
        return closes;
    }

    // The host's session is over on the device, and nothing more of it goes on the bus.
    void expect_session_ended()
    {
        EXPECT_TRUE(vz::test::eventually([&] { return device.model().channels().empty(); }));
        EXPECT_TRUE(device.model().pins().empty());
        EXPECT_FALSE(device.model().device_open());
        vehicle().clear_bus_log();
        EXPECT_FALSE(vehicle().wait_for_bus_frames(1, periodic_silence));
    }

    vz::test::HeadlessMachine env{vz::built::library};
    vz::test::SimDevices devices{env.device_dir()};
    vz::test::SimDevices::Unit& device = devices.plug(vz::test::serial_1);
};

// The library's end at exit closes the device as PassThruClose does; a host that ends without it (or is
// killed) leaves the device to end the session itself when the connection goes.
TEST_F(EndingHost, PeriodicMessagesStopWhenTheHostEndsWithoutClosing)
{
    struct Case {
        const char* how;
        size_t closes_sent;
    };
    for (const Case& c : {Case{"exit", 1}, Case{"_exit", 0}, Case{"kill", 0}}) {
        SCOPED_TRACE(c.how);
        const std::unique_ptr<ProgramProcess> host = start(c.how);
        if (std::string(c.how) == "kill")
            host->kill();
        else
            EXPECT_TRUE(host->write_line("end"));
        const std::optional<int> status = host->wait_end(wait_bound);
        ASSERT_TRUE(status.has_value()) << "the host did not end";
        expect_session_ended();
        EXPECT_EQ(closes_received(), c.closes_sent);
    }
}

// A worker forked from a host with its device open: every call there fails at once and its exit()
// touches nothing of the parent's, whose device works on and closes once, by the parent.
TEST_F(EndingHost, AForkedChildIsRefusedAndLeavesTheParentsDeviceAlone)
{
    const std::unique_ptr<ProgramProcess> host = start("fork");
    EXPECT_TRUE(host->write_line("fork"));
    const std::string printed = host->read_all(2 * wait_bound);
    const std::optional<int> status = host->wait_end(wait_bound);
    ASSERT_TRUE(status.has_value()) << "the host did not end\n" << printed;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    const std::string refused = " 7 'The library cannot be used in a child process; open the device in the child'\n";
    EXPECT_EQ(printed, "child PassThruWriteMsgs" + refused + "child READ_VBATT" + refused + "child PassThruClose" +
                           refused +
                           "child ended 0\n"
                           "parent PassThruWriteMsgs 0 'No error in PassThruWriteMsgs()'\n"
                           "parent READ_VBATT 0 'No error in PassThruIoctl()'\n"
                           "parent PassThruClose 0 'No error in PassThruClose()'\n");
    EXPECT_EQ(closes_received(), 1u);
    expect_session_ended();
}

// A worker that outlives the host it was forked from holds no copy of the host's connection: the
// host's end ends the session.
TEST_F(EndingHost, AForkedChildThatOutlivesItsHostKeepsNoSessionAlive)
{
    const std::unique_ptr<ProgramProcess> host = start("outlive");
    EXPECT_TRUE(host->write_line("fork"));
    EXPECT_EQ(host->read_line(wait_bound), "child waits");
    ASSERT_TRUE(host->wait_end(wait_bound).has_value()) << "the host did not end";
    expect_session_ended();
    EXPECT_EQ(closes_received(), 0u);
}

} // namespace
