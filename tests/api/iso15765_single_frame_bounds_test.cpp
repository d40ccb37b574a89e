// What an ISO 15765 channel makes of single frames that other nodes put on the bus, read through the
// exports: a length byte the frame backs with its bytes is a message, one byte more is nothing, with
// normal and with extended addressing. And an ISO 15765 channel keeps no repeat message.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "can_api_on_sim.h"
#include "passthru/api/api_functions.h"

namespace api_test {
namespace {

constexpr uint32_t normal_answers = 0x7E8;
constexpr uint32_t extended_answers = 0x7E9;
constexpr uint8_t extended_address = 0xF1;

class IsoSingleFrames : public CanApiOnSim {
protected:
    void SetUp() override
    {
        CanApiOnSim::SetUp();
        ASSERT_EQ(connect(open_device(), ISO15765, channel_id), Result{});
        ASSERT_EQ(start_flow_control_filter(channel_id, 0xFFFFFFFF, normal_answers, 0x7E0), Result{});
        PASSTHRU_MSG mask = can_msg(ISO15765, 0xFFFFFFFF, {0xFF}, ISO15765_ADDR_TYPE);
        PASSTHRU_MSG pattern = can_msg(ISO15765, extended_answers, {extended_address}, ISO15765_ADDR_TYPE);
        PASSTHRU_MSG flow = can_msg(ISO15765, 0x7E1, {0x10}, ISO15765_ADDR_TYPE);
        uint32_t filter_id = 0;
        ASSERT_EQ(
            result_of(pass_thru_start_msg_filter(channel_id, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &filter_id)),
            Result{});
    }

    // The Data of the next received message after the identifier (and address byte), none when
    // nothing came within a second.
    std::optional<std::vector<uint8_t>> next_payload(uint32_t head)
    {
        PASSTHRU_MSG m{};
        uint32_t n = 1;
        if (pass_thru_read_msgs(channel_id, &m, &n, 1000) != STATUS_NOERROR || n == 0)
            return std::nullopt;
        return std::vector<uint8_t>(m.Data + head, m.Data + m.DataSize);
    }

    uint32_t channel_id = 0;
};

TEST_F(IsoSingleFrames, ALengthByteMustBeBackedByTheBytesTheFrameCarries)
{
    struct Case {
        const char* what;
        uint32_t id;
        std::vector<uint8_t> frame;
        std::vector<uint8_t> delivered; // empty: the frame is no message
    };
    const Case cases[] = {
        {"normal, two of two", normal_answers, {0x02, 0xAA, 0xBB}, {0xAA, 0xBB}},
        {"normal, three of two", normal_answers, {0x03, 0xAA, 0xBB}, {}},
        {"normal, seven of seven", normal_answers, {0x07, 1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 6, 7}},
        {"normal, one of none", normal_answers, {0x01}, {}},
        {"extended, two of two", extended_answers, {extended_address, 0x02, 0xAA, 0xBB}, {0xAA, 0xBB}},
        {"extended, three of two", extended_answers, {extended_address, 0x03, 0xAA, 0xBB}, {}},
        {"extended, six of six", extended_answers, {extended_address, 0x06, 1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
        {"extended, one of none", extended_answers, {extended_address, 0x01}, {}},
    };
    // A well-formed frame after each case: what the channel delivers first tells the case's fate
    // without waiting for a message that should not come.
    const std::vector<uint8_t> marker{0x5A};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vz::sim::CanFrame frame = can_frame(c.id);
        for (const uint8_t b : c.frame)
            frame.data[frame.length++] = b;
        vehicle().transmit(vz::sim::can6_14, frame);
        vehicle().transmit(vz::sim::can6_14, can_frame(normal_answers, {0x01, 0x5A}));
        const uint32_t head = c.id == extended_answers ? 5 : 4;
        if (!c.delivered.empty()) {
            EXPECT_EQ(next_payload(head), c.delivered);
        }
        EXPECT_EQ(next_payload(4), marker);
    }
}

TEST_F(IsoSingleFrames, AnIsoChannelRefusesRepeatMessagesAndKnowsNone)
{
    REPEAT_MSG_SETUP setup{};
    setup.TimeInterval = 100;
    setup.RepeatMsgData[0] = can_msg(ISO15765, 0x7E0, {0x3E, 0x00});
    setup.RepeatMsgData[1] = can_msg(ISO15765, 0xFFFFFFFF);
    setup.RepeatMsgData[2] = can_msg(ISO15765, normal_answers);
    uint32_t id = untouched;
    EXPECT_EQ(result_of(pass_thru_ioctl(channel_id, START_REPEAT_MESSAGE, &setup, &id)),
              (Result{ERR_NOT_SUPPORTED, "This IoctlID is only implemented for Honda DiagH, ISO9141 and ISO14230"}));
    EXPECT_EQ(id, untouched);
    uint32_t stray = 1, running = untouched;
    EXPECT_EQ(result_of(pass_thru_ioctl(channel_id, QUERY_REPEAT_MESSAGE, &stray, &running)),
              (Result{ERR_INVALID_MSG_ID, "Invalid MsgID: 1"}));
    EXPECT_EQ(result_of(pass_thru_ioctl(channel_id, STOP_REPEAT_MESSAGE, &stray, nullptr)),
              (Result{ERR_INVALID_MSG_ID, "Invalid MsgID: 1"}));
}

} // namespace
} // namespace api_test
