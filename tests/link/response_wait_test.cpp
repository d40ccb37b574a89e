#include "passthru/link/response_wait.h"

#include <gtest/gtest.h>

#include <chrono>

#include "link_test_support.h"
#include "passthru/common/errors.h"
#include "passthru/common/timing.h"
#include "passthru/protocol/wire_protocol.h"

using namespace std::chrono;
using link_test::Bytes;

namespace {

// A request from the PC to the main board with transaction id `tid`.
Bytes request_with(uint16_t tid)
{
    Bytes r(12, 0);
    wire::cWireHeader{wire::main_board, wire::pc_address, wire::cOpenDevice, tid, 0}.write(r.data());
    return r;
}

// A reply of `length` bytes to `destination` carrying `tid`.
Bytes reply_with(uint16_t tid, size_t length, cValdraAddress destination = wire::pc_address)
{
    Bytes r(length, 0);
    wire::cWireHeader{destination, wire::main_board, static_cast<uint16_t>(wire::cOpenDevice | wire::reply_bit), tid, 0}.write(r.data());
    return r;
}

class ResponseWaitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = timing();
        timing().transaction_ms = 150;
        timing().echo_probe_ms = 60;
    }
    void TearDown() override { timing() = saved; }

    void push(const Bytes& frame) { queue.data_push(static_cast<uint32_t>(frame.size()), frame.data()); }

    cTimingRecord saved;
    cVFrameFIFO_wireframe queue{nullptr, nullptr};
    uint8_t reply[128] = {};
};

} // namespace

TEST_F(ResponseWaitTest, SkipsRepliesOfOtherTransactionsAndShortOnes)
{
    const Bytes request = request_with(7);
    push(reply_with(6, 24));                         // an earlier transaction
    push(reply_with(7, 24, cValdraAddress{2, 0}));   // to another address
    push(reply_with(7, 12));                         // too short for a reply
    push(reply_with(7, 32));
    EXPECT_EQ(data_block_for_response(queue, reply, request.data(), sizeof reply), 32u);
    EXPECT_EQ(queue.held.load(), 0u);
}

TEST_F(ResponseWaitTest, NoReplyWithinTheTransactionTimeIsTheDisconnectError)
{
    link_test::LogCapture log;
    const Bytes request = request_with(1);
    push(reply_with(2, 24));
    const auto start = steady_clock::now();
    try {
        data_block_for_response(queue, reply, request.data(), sizeof reply);
        ADD_FAILURE() << "no error";
    } catch (const valdraErrorBase& e) {
        EXPECT_EQ(e.disconnect, 1);
    }
    EXPECT_GE(steady_clock::now() - start, milliseconds(145)) << "one deadline for the whole wait";
    EXPECT_NE(log.text().find("   data_block_for_response disconnect timed out\r\n"), std::string::npos);
}

TEST_F(ResponseWaitTest, AnEmptyRecordIsTheDisconnectError)
{
    link_test::LogCapture log;
    const Bytes request = request_with(1);
    queue.data_push(0, nullptr);
    EXPECT_THROW(data_block_for_response(queue, reply, request.data(), sizeof reply), valdraErrorBase);
    const std::string text = log.text();
    EXPECT_NE(text.find("Buffer is hosed. nBytesResp=0 is too small for wire protocol\r\n"), std::string::npos);
    EXPECT_NE(text.find("   data_block_for_response disconnect - zero bytes\r\n"), std::string::npos);
}

TEST_F(ResponseWaitTest, AStoppedQueueFailsTheWait)
{
    const Bytes request = request_with(1);
    queue.stop();
    EXPECT_THROW(data_block_for_response(queue, reply, request.data(), sizeof reply), valdraErrorBase);
}

TEST_F(ResponseWaitTest, ReplyLongerThanTheBufferIsCutToIt)
{
    const Bytes request = request_with(3);
    push(reply_with(3, 6144));
    EXPECT_EQ(data_block_for_response(queue, reply, request.data(), sizeof reply), sizeof reply);
}

TEST_F(ResponseWaitTest, EchoAcceptsTwelveBytesAndNeverRaises)
{
    const Bytes request = request_with(9);
    struct Case {
        const char* name;
        std::vector<Bytes> queued;
        uint32_t expected;
    };
    const std::vector<Case> cases = {
        {"header-only reply", {reply_with(9, 12)}, 12},
        {"other transaction first", {reply_with(8, 20), reply_with(9, 20)}, 20},
        {"short record, then the reply", {Bytes(5, 0), reply_with(9, 12)}, 12},
        {"empty record", {Bytes()}, 0},
        {"nothing", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        queue.clear();
        for (const Bytes& b : c.queued)
            push(b);
        EXPECT_EQ(data_block_for_echo(queue, reply, request.data(), sizeof reply), c.expected);
    }
}

TEST_F(ResponseWaitTest, EchoWithoutAReplyWaitsTheProbeTime)
{
    const Bytes request = request_with(9);
    const auto start = steady_clock::now();
    EXPECT_EQ(data_block_for_echo(queue, reply, request.data(), sizeof reply), 0u);
    const auto waited = steady_clock::now() - start;
    EXPECT_GE(waited, milliseconds(55));
    EXPECT_LT(waited, seconds(2));
}
