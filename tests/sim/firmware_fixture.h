// A simulated device with its command set, plugged and opened by a raw client.
#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "sim/device_folder.h"
#include "sim/firmware_commands.h"
#include "sim/sim_device.h"
#include "support/firmware_client.h"

namespace vz::test {

inline constexpr cValdraAddress main_board = wire::main_board;

class FirmwareTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        device.plug();
        client = std::make_unique<FirmwareClient>(device.path());
        ASSERT_TRUE(client->opened());
        ASSERT_TRUE(device.wait_connected(true, std::chrono::seconds(5)));
    }

    vz::sim::FirmwareModel& model() { return firmware->model(); }
    vz::sim::ReplyScript& script() { return firmware->script(); }

    // Sends a request and returns the reply; fails the test when none comes.
    Frame ask(const Frame& request)
    {
        std::optional<Frame> reply = client->transact(request);
        EXPECT_TRUE(reply.has_value()) << "no reply to command " << wire::get_u16(request.data() + wire::off_command);
        return reply.value_or(Frame{});
    }

    vz::sim::SimDeviceFolder folder;
    vz::sim::SimDevice device{folder.path()};
    // Made after the device and gone before it.
    std::unique_ptr<vz::sim::FirmwareCommands> firmware = std::make_unique<vz::sim::FirmwareCommands>(device);
    std::unique_ptr<FirmwareClient> client;
};

} // namespace vz::test
