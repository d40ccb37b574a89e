// The queue-full road as a J2534 host meets it: the built library loaded with dlopen, the device
// served by `velksim --paced`, whose CAN bus carries each frame in the time its bits take, so a long
// write fills the device's transmit queue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/can_messages.h"
#include "support/velksim_host.h"
#include "velkqx32.h"

namespace {

// Far more than the device's transmit queue holds (256), so that the queue fills also when a slow
// (sanitizer) build hands the messages over slower than the bus carries them: at 125 kbit/s each frame
// takes 376 us, 1,000 take 376 ms.
constexpr uint32_t write_count = 1000;
constexpr uint32_t slow_rate = 125000;

class PacedBus : public vz::test::VelksimHost {
protected:
    void SetUp() override
    {
        VelksimHost::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(open(nullptr, &device_id), STATUS_NOERROR) << error_text();
        ASSERT_EQ(connect(device_id, CAN, 0, slow_rate, &channel_id), STATUS_NOERROR) << error_text();
        messages.assign(write_count, vz::test::can_msg(CAN, 0x123, {}));
    }
    void TearDown() override
    {
        if (channel_id != 0) {
            EXPECT_EQ(disconnect(channel_id), STATUS_NOERROR) << error_text();
        }
        if (device_id != 0) {
            EXPECT_EQ(close(device_id), STATUS_NOERROR);
        }
        VelksimHost::TearDown();
    }
    std::vector<std::string> more_arguments() override { return {"--paced"}; }

    uint32_t device_id = 0;
    uint32_t channel_id = 0;
    std::vector<PASSTHRU_MSG> messages;
};

TEST_F(PacedBus, AFullQueueIsBufferFullWithoutATimeoutAndResentWithOne)
{
    // Timeout 0: the device's 257 ends the write with the number it queued.
    uint32_t n = write_count;
    EXPECT_EQ(write(channel_id, messages.data(), &n, 0), ERR_BUFFER_FULL) << error_text();
    EXPECT_LT(n, write_count);
    EXPECT_GE(n, 256u);
    EXPECT_EQ(error_text(), "Only queued " + std::to_string(n) + " of " + std::to_string(write_count) + " messages");

    // With a Timeout the library sends the refused rest again after the next transmit report.
    ASSERT_EQ(ioctl(channel_id, CLEAR_TX_BUFFER, nullptr, nullptr), STATUS_NOERROR) << error_text();
    n = write_count;
    EXPECT_EQ(write(channel_id, messages.data(), &n, 5000), STATUS_NOERROR) << error_text();
    EXPECT_EQ(n, write_count);
}

} // namespace
