// The largest periodic and repeat messages a host can hand the device: the device's table keeps a
// message's length in one byte, so an ISO 14230 message in the exception mode (whose own limit is far
// above) is kept whole up to 255 data bytes and refused beyond, never cut.
#include <gtest/gtest.h>

#include <string>

#include "can_api_on_sim.h"
#include "passthru/api/api_functions.h"
#include "passthru/channels/channel_normal.h"

namespace api_test {
namespace {

class TableEntrySize : public CanApiOnSim {
protected:
    void SetUp() override
    {
        CanApiOnSim::SetUp();
        ASSERT_EQ(connect(open_device(), ISO14230, channel_id, 0, 10400), Result{});
        at = dynamic_cast<cPassThruChannelNormal&>(*find_channel(channel_id)).address;
    }

    // Format byte 0x40 (the exception mode), then filler up to `size` bytes.
    static PASSTHRU_MSG exception_mode_msg(uint32_t size)
    {
        PASSTHRU_MSG m{};
        m.ProtocolID = ISO14230;
        m.DataSize = size;
        m.Data[0] = 0x40;
        for (uint32_t i = 1; i < size; ++i)
            m.Data[i] = static_cast<uint8_t>(i);
        return m;
    }

    uint32_t channel_id = 0;
    cValdraAddress at{};
};

TEST_F(TableEntrySize, PeriodicAndRepeatMessagesUpTo255BytesAreKeptWholeAndLongerOnesRefused)
{
    struct Case {
        bool repeat;
        uint32_t size;
    };
    const Case cases[] = {{false, 255}, {false, 256}, {true, 255}, {true, 256}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.repeat ? "repeat " : "periodic ") + std::to_string(c.size));
        uint32_t id = untouched;
        Result result;
        if (c.repeat) {
            REPEAT_MSG_SETUP setup{};
            setup.TimeInterval = 65535;
            setup.RepeatMsgData[0] = exception_mode_msg(c.size);
            setup.RepeatMsgData[1] = exception_mode_msg(4);
            setup.RepeatMsgData[2] = exception_mode_msg(4);
            result = result_of(pass_thru_ioctl(channel_id, START_REPEAT_MESSAGE, &setup, &id));
        } else {
            PASSTHRU_MSG message = exception_mode_msg(c.size);
            result = result_of(pass_thru_start_periodic_msg(channel_id, &message, &id, 65535));
        }
        const auto held = devices[0].model().channel(at);
        ASSERT_TRUE(held.has_value());
        const auto& channel = *held;
        if (c.size <= 255) {
            ASSERT_EQ(result, Result{});
            if (c.repeat) {
                ASSERT_EQ(channel.repeat.size(), 1u);
                EXPECT_EQ(channel.repeat.begin()->second.data.size(), c.size);
                EXPECT_EQ(result_of(pass_thru_ioctl(channel_id, STOP_REPEAT_MESSAGE, &id, nullptr)), Result{});
            } else {
                ASSERT_EQ(channel.periodic.size(), 1u);
                EXPECT_EQ(channel.periodic.begin()->second.data.size(), c.size);
                EXPECT_EQ(result_of(pass_thru_stop_periodic_msg(channel_id, id)), Result{});
            }
        } else {
            EXPECT_EQ(result,
                      (Result{ERR_FAILED, "Table entry of " + std::to_string(c.size) + " data bytes is too long"}));
            EXPECT_TRUE(channel.periodic.empty());
            EXPECT_TRUE(channel.repeat.empty());
        }
    }
}

} // namespace
} // namespace api_test
