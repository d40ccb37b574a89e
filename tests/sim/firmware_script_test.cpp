// Replies a test scripts: late, missing, under a wrong id first, short, damaged, or with a chosen status.
#include <gtest/gtest.h>

#include "sim/firmware_fixture.h"

using namespace std::chrono_literals;
using vz::sim::ScriptedReply;
using namespace vz::test;

namespace {

using Clock = std::chrono::steady_clock;

// Long enough to tell apart from an immediate answer, short enough for a quick test.
constexpr auto delay = 150ms;
// How long a test listens for a reply that must not come.
constexpr auto quiet = 200ms;

// Builds the GetValue request for the brownout value, which most tests here script.
Frame get_brownout(uint16_t tid)
{
    return request_frame(wire::cGetValue, main_board, tid, {wire::value_brownout});
}

} // namespace

TEST_F(FirmwareTest, ScriptedStatusAndTextReplaceTheAnswer)
{
    // A script queued with next() replaces the firmware's own answer for one cOpenDevice request.
    script().next(wire::cOpenDevice, {.status = wire::eFailed, .text = "Relay stuck"});
    const Frame reply = ask(request_frame(wire::cOpenDevice, main_board, 4));
    EXPECT_EQ(reply_status(reply), wire::eFailed);
    // The scripted text comes back as the payload with a trailing NUL byte.
    EXPECT_EQ(reply_payload(reply), (Frame{'R', 'e', 'l', 'a', 'y', ' ', 's', 't', 'u', 'c', 'k', 0}));
    EXPECT_FALSE(model().device_open()) << "a scripted status stands for a refusal";
}

TEST_F(FirmwareTest, ScriptedStatusWithoutTextIsTwentyBytes)
{
    // A scripted status with no text gives a reply that is only the response header.
    script().next(wire::cOpenDevice, {.status = wire::eInvalidIoctlValue});
    const Frame reply = ask(request_frame(wire::cOpenDevice, main_board, 4));
    ASSERT_EQ(reply.size(), wire::response_header_size);
    EXPECT_EQ(reply_status(reply), wire::eInvalidIoctlValue);
    // Even a scripted reply echoes the request's command with the reply bit set.
    EXPECT_EQ(wire::get_u16(reply.data() + wire::off_command), wire::cOpenDevice | wire::reply_bit);
}

TEST_F(FirmwareTest, ShortReplyStillTakesEffect)
{
    model().set_device_open(true);
    // A length of 16 cuts the reply below its header, yet the command still opens channel {1, 5}
    // in the model.
    script().next(wire::cOpenChannel, {.length = 16});
    const Frame reply = ask(request_frame(wire::cOpenChannel, {1, 5}, 8, {0, 500000}));
    EXPECT_EQ(reply.size(), 16u);
    EXPECT_TRUE(model().channel({1, 5}).has_value());
}

TEST_F(FirmwareTest, ReplyCutBeforeItsResult)
{
    // Cutting at 24 keeps the header and the echoed value id at bytes 20 to 23, so the status
    // still reads 0, but drops the four-byte result that would start at 24.
    script().next(wire::cGetValue, {.length = 24});
    const Frame reply = ask(get_brownout(2));
    ASSERT_EQ(reply.size(), 24u);
    EXPECT_EQ(reply_status(reply), 0);
    EXPECT_EQ(wire::get_u32(reply.data() + 20), wire::value_brownout);
}

TEST_F(FirmwareTest, CorruptBytesAfterTheCut)
{
    // Byte overrides are applied and then the reply is cut to 30 bytes: offset 12 falls in the
    // status, which the test expects to read as eFailed; 29 survives the cut, and 40 lies past it.
    script().next(wire::cGetValue, {.length = 30, .bytes = {{12, 0x07}, {29, 0xEE}, {40, 0x01}}});
    const Frame reply = ask(get_brownout(2));
    ASSERT_EQ(reply.size(), 30u);
    EXPECT_EQ(reply_status(reply), wire::eFailed);
    // Byte 28 is inside the cut but not overridden, so it keeps its value.
    EXPECT_EQ(reply[28], 0);
    EXPECT_EQ(reply[29], 0xEE);
}

TEST_F(FirmwareTest, SilenceStillTakesEffect)
{
    // A silent script sends no reply, yet the command still opens the device.
    script().next(wire::cOpenDevice, {.silent = true});
    ASSERT_TRUE(client->send(request_frame(wire::cOpenDevice, main_board, 6)));
    EXPECT_FALSE(client->receive(quiet).has_value());
    EXPECT_TRUE(model().device_open());
    // The echo with id 7 gets its own reply, so nothing for id 6 was left queued ahead of it.
    const Frame reply = ask(request_frame(wire::cEchoPacket, main_board, 7));
    EXPECT_EQ(wire::get_u16(reply.data() + wire::off_maj_tid), 7);
}

TEST_F(FirmwareTest, WrongTransactionIdFirst)
{
    // With wrong_tid_first, a copy of the reply under another non-zero id comes before the real
    // one.
    script().next(wire::cGetValue, {.wrong_tid_first = true});
    ASSERT_TRUE(client->send(get_brownout(0x42)));
    const std::optional<Frame> stray = client->receive();
    const std::optional<Frame> reply = client->receive();
    ASSERT_TRUE(stray && reply);
    const uint16_t stray_tid = wire::get_u16(stray->data() + wire::off_maj_tid);
    EXPECT_NE(stray_tid, 0x42);
    EXPECT_NE(stray_tid, 0);
    EXPECT_EQ(wire::get_u16(reply->data() + wire::off_maj_tid), 0x42);
    Frame same = *stray;
    wire::put_u16(same.data() + wire::off_maj_tid, 0x42);
    // Putting the request's id into the stray copy must make it equal the real reply byte for
    // byte.
    EXPECT_EQ(same, *reply) << "only the id differs";
}

TEST_F(FirmwareTest, OnlyAStrayReply)
{
    // Silent and wrong_tid_first together leave only the stray copy.
    script().next(wire::cEchoPacket, {.silent = true, .wrong_tid_first = true});
    ASSERT_TRUE(client->send(request_frame(wire::cEchoPacket, main_board, 255)));
    const std::optional<Frame> stray = client->receive();
    ASSERT_TRUE(stray.has_value());
    const uint16_t stray_tid = wire::get_u16(stray->data() + wire::off_maj_tid);
    EXPECT_NE(stray_tid, 255);
    EXPECT_NE(stray_tid, 0);
    EXPECT_FALSE(client->receive(quiet).has_value());
}

TEST_F(FirmwareTest, DelayedReplyKeepsItsPlace)
{
    // The delayed reply to id 1 must still come before the echo with id 2, which was sent after
    // it.
    script().next(wire::cGetValue, {.delay = delay});
    const auto start = Clock::now();
    ASSERT_TRUE(client->send(get_brownout(1)));
    ASSERT_TRUE(client->send(request_frame(wire::cEchoPacket, main_board, 2)));
    const std::optional<Frame> first = client->receive();
    const auto elapsed = Clock::now() - start;
    const std::optional<Frame> second = client->receive();
    ASSERT_TRUE(first && second);
    EXPECT_GE(elapsed, delay);
    EXPECT_EQ(wire::get_u16(first->data() + wire::off_maj_tid), 1);
    EXPECT_EQ(wire::get_u16(second->data() + wire::off_maj_tid), 2);
}

TEST_F(FirmwareTest, OwnFramesWaitForDelayedReplies)
{
    script().next(wire::cGetValue, {.delay = delay});
    ASSERT_TRUE(client->send(get_brownout(1)));
    // Waits until the device has logged the first request, so the second is sent only after it.
    ASSERT_TRUE(device.wait_for_frames(1, 5s));
    // Logged only once the first request was answered, as the device handles one frame at a time.
    ASSERT_TRUE(client->send(request_frame(wire::cEchoPacket, main_board, 2)));
    ASSERT_TRUE(device.wait_for_frames(2, 5s));
    // The unsolicited indication is sent after both requests were logged, but the first frame read
    // must still be the delayed GetValue reply.
    ASSERT_TRUE(firmware->send_unsolicited(vz::sim::indication_frame({1, 5}, wire::iMsgTxDone, 0)));
    const std::optional<Frame> first = client->receive();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(wire::get_u16(first->data() + wire::off_command), wire::cGetValue | wire::reply_bit);
}

TEST_F(FirmwareTest, DeviceKeepsReceivingWhileAReplyWaits)
{
    // A 10 s delay is longer than the 5 s waits below, so they pass only if the device keeps
    // reading while the reply waits.
    script().next(wire::cOpenDevice, {.delay = 10s});
    ASSERT_TRUE(client->send(request_frame(wire::cOpenDevice, main_board, 1)));
    ASSERT_TRUE(device.wait_for_frames(1, 5s));
    ASSERT_TRUE(client->send(request_frame(wire::cEchoPacket, main_board, 2)));
    EXPECT_TRUE(device.wait_for_frames(2, 5s));
    EXPECT_TRUE(model().device_open()) << "the command took effect before its reply left";
}

TEST_F(FirmwareTest, QueuedScriptsAreUsedInOrderThenTheFirmwareAnswers)
{
    // Two queued scripts are used first in, first out; the third request gets the firmware's
    // status 0.
    script().next(wire::cGetValue, {.status = 1});
    script().next(wire::cGetValue, {.status = 2});
    EXPECT_EQ(script().pending(wire::cGetValue), 2u);
    for (const int32_t expected : {1, 2, 0})
        EXPECT_EQ(reply_status(ask(get_brownout(3))), expected);
    EXPECT_EQ(script().pending(wire::cGetValue), 0u);
}

TEST_F(FirmwareTest, LastingScriptUntilCleared)
{
    // A next() script is used ahead of an always() script; the always() script then holds until
    // clear().
    script().always(wire::cGetValue, {.status = wire::eFailed});
    script().next(wire::cGetValue, {.status = wire::eNotSupported});
    EXPECT_EQ(reply_status(ask(get_brownout(1))), wire::eNotSupported);
    EXPECT_EQ(reply_status(ask(get_brownout(2))), wire::eFailed);
    EXPECT_EQ(reply_status(ask(get_brownout(3))), wire::eFailed);
    EXPECT_EQ(reply_status(ask(request_frame(wire::cEchoPacket, main_board, 4))), 0) << "other commands unscripted";
    script().clear(wire::cGetValue);
    EXPECT_EQ(reply_status(ask(get_brownout(5))), 0);
}

TEST_F(FirmwareTest, StoppingDropsDelayedReplies)
{
    script().next(wire::cEchoPacket, {.delay = 10s});
    ASSERT_TRUE(client->send(request_frame(wire::cEchoPacket, main_board, 1)));
    ASSERT_TRUE(device.wait_for_frames(1, 5s));
    const auto start = Clock::now();
    // Dropping the command set must return well before the 10 s delay, and the held reply must
    // never arrive.
    firmware.reset();
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_FALSE(client->receive(quiet).has_value());
}
