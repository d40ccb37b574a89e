#include "passthru/link/response_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <future>
#include <iterator>

#include "link_test_support.h"
#include "passthru/common/errors.h"
#include "passthru/common/timing.h"
#include "passthru/protocol/wire_protocol.h"
#include "support/timing_scope.h"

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
        timing().transaction_ms = 150;
        timing().echo_probe_ms = 60;
    }

    void push(const Bytes& frame) { queue.data_push(static_cast<uint32_t>(frame.size()), frame.data()); }

    const vz::test::TimingScope restored;
    cVFrameFIFO_wireframe queue{nullptr, nullptr};
    uint8_t reply[128] = {};
};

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

// Replies of other transactions and indications do not wake a waiter: they wait in the queue until its
// own reply wakes it, and then it takes them all and returns the reply.
TEST_F(ResponseWaitTest, OnlyItsOwnReplyWakesTheWaiter)
{
    timing().transaction_ms = 10000;
    const Bytes request = request_with(7);
    auto waiter = std::async(std::launch::async,
                             [&] { return data_block_for_response(queue, reply, request.data(), sizeof reply); });
    ASSERT_TRUE(link_test::eventually([&] { return queue.waiting_count() == 1; }));
    const Bytes others[] = {reply_with(6, 24), reply_with(7, 24, cValdraAddress{2, 0}), reply_with(8, 40)};
    for (uint32_t i = 0; i < std::size(others); ++i) {
        push(others[i]);
        // A woken waiter would have taken and dropped it.
        ASSERT_TRUE(link_test::eventually([&] { return queue.held.load() == i + 1 && queue.waiting_count() == 1; }))
            << "after record " << i;
    }
    // Counted as each push returns: a waiter woken but not yet run would not show in its wake-ups.
    EXPECT_EQ(queue.broadcasts(), 0u) << "a record that is not the reply woke the waiter";
    EXPECT_EQ(queue.wakeups(), 0u);
    push(reply_with(7, 28));
    ASSERT_EQ(waiter.wait_for(link_test::bound), std::future_status::ready);
    EXPECT_EQ(waiter.get(), 28u);
    EXPECT_EQ(queue.held.load(), 0u);
    EXPECT_EQ(queue.wakeups(), 1u);
}

// A record too short for a reply still ends the wait at once: an empty one is the disconnect error
// now, not at the deadline.
TEST_F(ResponseWaitTest, AnEmptyRecordWakesTheWaiterWithTheError)
{
    timing().transaction_ms = 10000;
    const Bytes request = request_with(7);
    auto waiter = std::async(std::launch::async,
                             [&] { return data_block_for_response(queue, reply, request.data(), sizeof reply); });
    ASSERT_TRUE(link_test::eventually([&] { return queue.waiting_count() == 1; }));
    queue.data_push(0, nullptr);
    ASSERT_EQ(waiter.wait_for(link_test::bound), std::future_status::ready);
    EXPECT_THROW(waiter.get(), valdraErrorBase);
}

// The waiter looks for its reply only for a moment before it sleeps: a wait with nothing coming costs
// next to no processor time.
TEST_F(ResponseWaitTest, AnIdleWaitSleeps)
{
    const Bytes request = request_with(9);
    timing().echo_probe_ms = 300;
    const auto cpu_seconds = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return t.tv_sec + t.tv_nsec / 1e9;
    };
    const double before = cpu_seconds();
    EXPECT_EQ(data_block_for_echo(queue, reply, request.data(), sizeof reply), 0u);
    EXPECT_LT(cpu_seconds() - before, 0.03) << "spent spinning, not sleeping";
}

} // namespace
