// The model shared by a test's thread and the device's thread, and the command set going away while
// requests still come.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sim/firmware_fixture.h"

using namespace std::chrono_literals;
using namespace vz::test;

TEST_F(FirmwareTest, TestChangesTheModelWhileTheDeviceAnswers)
{
    std::atomic<bool> done{false};
    std::thread changer([&] {
        for (uint32_t i = 0; !done; ++i) {
            model().set_vehicle_voltage(i % 2 == 0 ? 0 : 12600);
            model().set_string(0, wire::string_bluetooth_info, i % 2 == 0 ? "even" : "odd");
        }
    });
    for (uint16_t tid = 1; tid <= 200; ++tid) {
        const Frame reply = ask(request_frame(wire::cGetValue, main_board, tid, {wire::value_brownout}));
        EXPECT_EQ(reply.size(), 28u);
        if (reply.size() != 28)
            break;
        EXPECT_LE(wire::get_u32(reply.data() + 24), 1u);
    }
    done = true;
    changer.join();
}

TEST_F(FirmwareTest, CommandSetGoesAwayWhileRequestsCome)
{
    std::atomic<bool> done{false};
    std::thread sender([&] {
        // Only the few replies before the command set goes are left unread in the socket's buffer.
        for (int i = 0; !done; ++i)
            if (!client->send(request_frame(wire::cEchoPacket, main_board, static_cast<uint16_t>(i % 255 + 1))))
                break;
    });
    // Reads the replies, so that the device never waits to write.
    std::thread drainer([&] {
        while (!done)
            client->receive(10ms);
    });
    EXPECT_TRUE(device.wait_for_frames(20, 5s));
    firmware.reset();
    const size_t received = device.frame_count();
    EXPECT_TRUE(device.wait_for_frames(received + 1, 5s)) << "the device still takes frames";
    done = true;
    sender.join();
    drainer.join();
}
