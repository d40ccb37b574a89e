// The simulated device's channels seen from the library's side: tables, filters on what the vehicle
// carries, the answers and reports of writes, periodic messages, statistics and values.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <sys/stat.h>
#include <thread>

#include "passthru/protocol/can_id.h"
#include "passthru/protocol/inbound_data.h"
#include "sim/channel_fixture.h"
#include "support/eventually.h"

using namespace std::chrono_literals;
using namespace vz::test;
using vz::sim::CanFrame;

namespace {

// The identifier of an inbound CAN frame (data bytes 0-3, most significant first).
uint32_t inbound_id(const Frame& f)
{
    // The offset skips the wire header and the inbound record's fixed fields and lands on the
    // first byte of the message data, where the four identifier bytes sit.
    return wire::can_id_read(f.data() + wire::header_size + wire::inbound_off_data);
}

TEST_F(ChannelTest, TablesHandOutHandlesAndForgetThem)
{
    // Table 0 is the pass table and table 1 the block table; the model checks below find each
    // handle in exactly those sets.
    const uint32_t pass = add_filter(0, 0, {0xFF}, {0x01});
    const uint32_t block = add_filter(1, 0, {0xFF}, {0x02});
    // The periodic entry's handle comes back as the first payload word of the reply, at byte 20.
    const Frame periodic = ask(periodic_request(11, 1000, 0, {0, 0, 1, 0x23, 0xAA}));
    ASSERT_EQ(reply_status(periodic), 0);
    const uint32_t periodic_hdev = wire::get_u32(periodic.data() + 20);
    EXPECT_NE(pass, block);
    EXPECT_NE(block, periodic_hdev);
    // The handle has to fit in 16 bits, because periodic reports return it as their min_tid (see
    // PeriodicMessagesKeepTheirInterval).
    EXPECT_LE(periodic_hdev, 0xFFFFu);
    const auto channel = model().channel(can_channel);
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->pass_filters.count(pass), 1u);
    EXPECT_EQ(channel->block_filters.count(block), 1u);
    EXPECT_EQ(channel->periodic.at(periodic_hdev).data, (std::vector<uint8_t>{0, 0, 1, 0x23, 0xAA}));

    // The body is (table, handle). Removing the same pass handle a second time finds nothing and
    // answers eInvalidEntry instead of 0.
    EXPECT_EQ(reply_status(ask(request_frame(wire::cTableRemoveEntry, can_channel, 12, {0, pass}))), 0);
    EXPECT_EQ(reply_status(ask(request_frame(wire::cTableRemoveEntry, can_channel, 13, {0, pass}))),
              wire::eInvalidEntry);
    // Clearing table 1 empties the block filters and clearing table 4 empties the periodic
    // messages (table 4 is also the one that removes a periodic entry later on). Table 3 is
    // rejected with eInvalidValue.
    EXPECT_EQ(reply_status(ask(request_frame(wire::cTableClear, can_channel, 14, {1}))), 0);
    EXPECT_EQ(reply_status(ask(request_frame(wire::cTableClear, can_channel, 15, {4}))), 0);
    EXPECT_EQ(reply_status(ask(request_frame(wire::cTableClear, can_channel, 16, {3}))), wire::eInvalidValue);
    // Board 1 resource 6 is not an open channel here, so the table command is refused on the
    // address alone.
    EXPECT_EQ(reply_status(ask(request_frame(wire::cTableClear, {1, 6}, 17, {0}))), wire::eInvalidChannelId);
    // Mask and pattern of different sizes.
    Frame uneven = filter_request(0, 18, 0, {0xFF, 0xFF}, {0x01});
    EXPECT_EQ(reply_status(ask(uneven)), wire::eInvalidMsgLength);
    // Three sets are empty now: the pass handle was removed, tables 1 and 4 were cleared, and the
    // uneven filter was refused without adding an entry.
    const auto after = model().channel(can_channel);
    EXPECT_TRUE(after->pass_filters.empty());
    EXPECT_TRUE(after->block_filters.empty());
    EXPECT_TRUE(after->periodic.empty());
}

// Each filter tuple is (table, flags, mask, pattern). The first four mask and pattern bytes cover
// the identifier and any further bytes cover data bytes in order.
struct FilterCase {
    const char* what;
    std::vector<std::tuple<uint32_t, uint16_t, std::vector<uint8_t>, std::vector<uint8_t>>> filters;
    CanFrame frame;
    bool delivered;
};

TEST_F(ChannelTest, FiltersDecideWhatReachesTheLibrary)
{
    const std::vector<uint8_t> id_mask = {0xFF, 0xFF, 0xFF, 0xFF};
    // Each case checks (identifier and data) & mask against pattern & mask. In "pattern bit
    // outside the mask", 0x7E8 gives bytes 00 00 07 E8: 07&07 = 07 matches 0F&07 = 07, and E8&00
    // matches FF&00, so the frame passes. In "data byte compared", 0x5A&F0 = 0x50 matches but
    // 0x6A&F0 = 0x60 does not. A frame with fewer bytes than the pattern fails even under an
    // all-zero mask, and the width flag must equal the frame's.
    const FilterCase cases[] = {
        {"no PASS filter", {}, can(0x7E8, {1}), false},
        {"PASS match", {{0, 0, id_mask, {0, 0, 7, 0xE8}}}, can(0x7E8, {1}), true},
        {"PASS other id", {{0, 0, id_mask, {0, 0, 7, 0xE8}}}, can(0x7E9, {1}), false},
        {"BLOCK wins", {{0, 0, {0, 0, 0, 0}, {0, 0, 0, 0}}, {1, 0, id_mask, {0, 0, 7, 0xE8}}}, can(0x7E8, {1}), false},
        {"BLOCK other id", {{0, 0, {0, 0, 0, 0}, {0, 0, 0, 0}}, {1, 0, id_mask, {0, 0, 7, 0xE8}}}, can(0x7E0, {1}),
         true},
        {"29-bit filter, 11-bit frame", {{0, can_29bit, {0}, {0}}}, can(0x7E8, {1}), false},
        {"29-bit filter, 29-bit frame", {{0, can_29bit, {0}, {0}}}, can(0x18DAF110, {1}, true), true},
        {"11-bit filter, 29-bit frame", {{0, 0, {0}, {0}}}, can(0x18DAF110, {1}, true), false},
        {"data byte compared", {{0, 0, {0, 0, 0, 0, 0xF0}, {0, 0, 0, 0, 0x50}}}, can(0x100, {0x5A}), true},
        {"data byte differs", {{0, 0, {0, 0, 0, 0, 0xF0}, {0, 0, 0, 0, 0x50}}}, can(0x100, {0x6A}), false},
        {"frame shorter than the pattern", {{0, 0, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}}, can(0x100, {}), false},
        {"pattern bit outside the mask", {{0, 0, {0, 0, 0x07, 0x00}, {0, 0, 0x0F, 0xFF}}}, can(0x7E8, {}), true},
    };
    // None of the case frames has identifier 0x7FF, so the marker's exact-match filters never let
    // a case frame through on their own.
    const CanFrame marker = can(0x7FF, {0xEE});
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Both tables are cleared at the start of each case so the previous case's filters cannot
        // decide this one.
        ASSERT_EQ(reply_status(ask(request_frame(wire::cTableClear, can_channel, 20, {0}))), 0);
        ASSERT_EQ(reply_status(ask(request_frame(wire::cTableClear, can_channel, 21, {1}))), 0);
        for (const auto& [table, flags, mask, pattern] : c.filters)
            add_filter(table, flags, mask, pattern);
        // The marker passes a filter of its own; whatever came before it is the case's answer.
        add_filter(0, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0x07, 0xFF});
        add_filter(0, can_29bit, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0x07, 0xFF});
        peer->send(vz::sim::can6_14, c.frame);
        peer->send(vz::sim::can6_14, marker);
        // The case frame was sent before the marker, so if it is delivered at all it is the first
        // inbound frame.
        const std::optional<Frame> first = next_where(is_inbound);
        ASSERT_TRUE(first);
        if (c.delivered) {
            ASSERT_EQ(inbound_id(*first), c.frame.id);
            // The body starts after the 12-byte header. Its first word is the receive flags, and
            // the two 16-bit lengths at 8 and 10 count the four identifier bytes plus the data.
            // For can(0x7E8, {1}) both are 5 and the body is 12 + 4 + 1 = 17 bytes.
            const Frame body(first->begin() + 12, first->end());
            EXPECT_EQ(wire::get_u32(body.data()), c.frame.extended ? can_29bit : 0u);
            EXPECT_EQ(wire::get_u16(body.data() + 8), 4u + c.frame.length);
            EXPECT_EQ(wire::get_u16(body.data() + 10), 4u + c.frame.length);
            EXPECT_EQ(body.size(), 12u + 4 + c.frame.length);
            // Takes the marker that followed, so the next case's first inbound frame is its own.
            ASSERT_TRUE(next_where(is_inbound));
        } else {
            // When the case frame was held back, the marker comes first and nothing of this case
            // is left queued.
            EXPECT_EQ(inbound_id(*first), marker.id);
        }
    }
}

TEST_F(ChannelTest, InboundTimeStampsAdvance)
{
    // An all-zero mask and pattern over the first byte passes every 11-bit frame that has at least
    // one identifier byte, which every frame does.
    add_filter(0, 0, {0}, {0});
    peer->send(vz::sim::can6_14, can(0x100, {}));
    peer->send(vz::sim::can6_14, can(0x101, {}));
    const auto a = next_where(is_inbound);
    const auto b = next_where(is_inbound);
    ASSERT_TRUE(a && b);
    // Byte 16 is the second word after the header. The receive status is at 12
    // (FramesOfTheDevicesOwnAsATestBuildsThem reads it there) and the time stamp follows it. Equal
    // stamps are allowed.
    EXPECT_LE(wire::get_u32(a->data() + 16), wire::get_u32(b->data() + 16));
}

TEST_F(ChannelTest, AWriteIsAnsweredOnceAndEachMessageReported)
{
    // The three messages of one write share tid 40 and count their index down to 1.
    for (uint16_t index = 3; index >= 1; --index)
        ASSERT_TRUE(client->send(outbound_request(40, index, {0, 0, 7, 0xE0, static_cast<uint8_t>(index)}, 100)));
    // Four frames are expected: one answer for the whole write and one transmit report per
    // message.
    const std::vector<Frame> got = write_frames(4);
    ASSERT_EQ(got.size(), 4u);
    std::vector<uint16_t> reported;
    int answers = 0;
    for (const Frame& f : got) {
        EXPECT_EQ(maj_of(f), 40);
        if (command_of(f) == (wire::cOutboundData | wire::reply_bit)) {
            ++answers;
            EXPECT_EQ(code_of(f), wire::eMsgQueued);
            // The answer's source bytes 2 and 3 are the channel's own board and resource.
            EXPECT_EQ(f[2], can_channel.board);
            EXPECT_EQ(f[3], can_channel.resource);
        } else {
            ASSERT_EQ(command_of(f), wire::cIndication);
            EXPECT_EQ(code_of(f), wire::iMsgTxDone);
            reported.push_back(min_of(f));
        }
    }
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(reported, (std::vector<uint16_t>{3, 2, 1}));
    ASSERT_TRUE(peer->wait_heard(3, 5s));
    const auto heard = peer->heard();
    // The first four data bytes 00 00 07 E0 become the identifier 0x7E0, and the byte after them
    // is the frame's only data byte.
    EXPECT_EQ(heard[0].frame, can(0x7E0, {3}));
    EXPECT_EQ(heard[2].frame, can(0x7E0, {1}));
    EXPECT_EQ(heard[2].network, vz::sim::can6_14);
}

TEST_F(ChannelTest, AFullQueueRefusesAtTheFirstIndexThatDoesNotFitAndTakesTheResend)
{
    // With a depth of two and the queue held, indexes 4 and 3 fit and index 2 is the first that
    // does not.
    transmit().set_queue_depth(2);
    transmit().hold(true);
    for (uint16_t index = 4; index >= 1; --index)
        ASSERT_TRUE(client->send(outbound_request(41, index, {0, 0, 1, 0x23, static_cast<uint8_t>(index)})));
    const std::optional<Frame> answer = client->receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(code_of(*answer), wire::eMsgDiscardedQueueFull);
    // The single answer names the refused index as its min_tid. Index 1, sent after it, gets no
    // answer of its own.
    EXPECT_EQ(min_of(*answer), 2);
    transmit().hold(false);
    // Once released, only the two queued messages are reported, in the order they were queued.
    for (uint16_t index : {4, 3}) {
        const auto report = client->receive();
        ASSERT_TRUE(report);
        EXPECT_EQ(code_of(*report), wire::iMsgTxDone);
        EXPECT_EQ(min_of(*report), index);
    }
    // The resend: the refused index first, same tid.
    for (uint16_t index = 2; index >= 1; --index)
        ASSERT_TRUE(client->send(outbound_request(41, index, {0, 0, 1, 0x23, static_cast<uint8_t>(index)})));
    std::vector<uint16_t> reported;
    bool queued = false;
    // Three frames are expected: one answer for the resend and a report for each of indexes 2 and
    // 1.
    for (const Frame& f : write_frames(3)) {
        if (command_of(f) == wire::cIndication)
            reported.push_back(min_of(f));
        else
            queued = code_of(f) == wire::eMsgQueued;
    }
    EXPECT_TRUE(queued);
    EXPECT_EQ(reported, (std::vector<uint16_t>{2, 1}));
    // Four frames reach the bus in total: 4 and 3 from the first write, then 2 and 1 from the
    // resend.
    ASSERT_TRUE(peer->wait_heard(4, 5s));
}

struct PlanCase {
    const char* what;
    vz::sim::TransmitPlan plan;
    // The frames the device sends for a write of three, as (command, code, min_tID).
    std::vector<std::tuple<uint16_t, int32_t, uint16_t>> expected;
    // The answer's size in bytes. Only the short-answer case sets 12, and that value switches the
    // test to a count-and-size check.
    size_t answer_size = 20;
};

TEST_F(ChannelTest, ScriptedAnswersAndFailures)
{
    constexpr uint16_t answer = wire::cOutboundData | wire::reply_bit;
    constexpr uint16_t report = wire::cIndication;
    const PlanCase cases[] = {
        {"failure at index 2", {.fail_at = 2, .failure = wire::iMsgDiscardedNoAck},
         {{report, wire::iMsgTxDone, 3}, {report, wire::iMsgDiscardedNoAck, 2}, {answer, wire::eMsgQueued, 0}}},
        {"refused with 268", {.answer = wire::eMsgDiscardedNoFlowFilter}, {{answer, 268, 0}}},
        {"unknown answer 299", {.answer = 299}, {{answer, 299, 0}}},
        {"queue full at index 1", {.queue_full_at = 1},
         {{report, wire::iMsgTxDone, 3}, {report, wire::iMsgTxDone, 2}, {answer, wire::eMsgDiscardedQueueFull, 1}}},
        {"no reports", {.no_reports = true}, {{answer, wire::eMsgQueued, 0}}},
        {"an answer every 2 messages", {.answer_every = 2, .no_reports = true},
         {{answer, wire::eMsgQueued, 2}, {answer, wire::eMsgQueued, 0}}},
        {"an answer every message", {.answer_every = 1, .no_reports = true},
         {{answer, wire::eMsgQueued, 3}, {answer, wire::eMsgQueued, 2}, {answer, wire::eMsgQueued, 0}}},
        {"short answer", {.answer_length = 12}, {{report, 262, 3}, {report, 262, 2}}, 12},
    };
    uint16_t tid = 50;
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.what);
        transmit().next(c.plan);
        // Each case gets its own tid, so the loop below can tell this case's frames from the
        // marker's and from earlier cases'.
        ++tid;
        for (uint16_t index = 3; index >= 1; --index)
            ASSERT_TRUE(client->send(outbound_request(tid, index, {0, 0, 1, 0x23})));
        // A marker write on a tid of its own closes what this write sent.
        ASSERT_TRUE(client->send(outbound_request(static_cast<uint16_t>(tid + 100), 1, {0, 0, 1, 0x24})));
        std::vector<std::tuple<uint16_t, int32_t, uint16_t>> got;
        size_t answer_size = 20;
        // Reads until the first frame of another tid, which is the marker's. This relies on the
        // device sending everything for this write before anything for the marker.
        for (;;) {
            const auto f = client->receive();
            ASSERT_TRUE(f);
            if (maj_of(*f) != tid)
                break;
            if (command_of(*f) == answer)
                answer_size = f->size();
            // A 12-byte answer has no code field, so -1 is recorded rather than reading past its
            // end.
            got.emplace_back(command_of(*f), f->size() >= 16 ? code_of(*f) : -1, min_of(*f));
        }
        // The short-answer case checks only the count (two reports, the answer, and one more frame
        // of the write) and the answer's 12-byte size.
        if (c.answer_size == 12) {
            EXPECT_EQ(got.size(), 4u);
            EXPECT_EQ(answer_size, 12u);
        } else {
            EXPECT_EQ(got, c.expected);
        }
        // The marker's answer and report.
        ASSERT_TRUE(next_where([&](const Frame& f) { return maj_of(f) == tid + 100 && command_of(f) == report; }));
    }
}

TEST_F(ChannelTest, SilenceAndDelay)
{
    // The silent write gets neither an answer nor a report, so the first frame received must
    // belong to tid 61.
    transmit().next({.silent = true, .no_reports = true});
    ASSERT_TRUE(client->send(outbound_request(60, 1, {0, 0, 1, 0x23})));
    transmit().next({.answer_delay = 30ms});
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(client->send(outbound_request(61, 1, {0, 0, 1, 0x23})));
    const auto first = client->receive();
    ASSERT_TRUE(first);
    // Nothing of the silent write; the delayed write's report overtakes its answer.
    EXPECT_EQ(maj_of(*first), 61);
    EXPECT_EQ(command_of(*first), wire::cIndication);
    const auto answer = client->receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(code_of(*answer), wire::eMsgQueued);
    // The answer was held back by the plan's 30 ms delay, measured from just before the second
    // write was sent.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST_F(ChannelTest, TheBusDecidesTheReport)
{
    // Not acknowledged: 260, nothing on the bus.
    vehicle().set_acknowledged(vz::sim::can6_14, false);
    ASSERT_TRUE(client->send(outbound_request(70, 1, {0, 0, 1, 0x23})));
    auto report = next_where([](const Frame& f) { return command_of(f) == wire::cIndication; });
    ASSERT_TRUE(report);
    EXPECT_EQ(code_of(*report), wire::iMsgDiscardedNoAck);
    vehicle().set_acknowledged(vz::sim::can6_14, true);

    // Bus-off: 282 to the channel, then 261 for a message.
    vehicle().set_bus_off(vz::sim::can6_14, true);
    report = next_where([](const Frame& f) { return command_of(f) == wire::cIndication; });
    ASSERT_TRUE(report);
    EXPECT_EQ(code_of(*report), wire::iBusOff);
    ASSERT_TRUE(client->send(outbound_request(71, 1, {0, 0, 1, 0x23})));
    report = next_where([](const Frame& f) { return command_of(f) == wire::cIndication; });
    ASSERT_TRUE(report);
    EXPECT_EQ(code_of(*report), wire::iMsgDiscardedBusFault);
    vehicle().set_bus_off(vz::sim::can6_14, false);

    // A message too long for a CAN frame: 258.
    ASSERT_TRUE(client->send(outbound_request(72, 1, std::vector<uint8_t>(13, 0))));
    report = next_where([](const Frame& f) { return command_of(f) == wire::cIndication; });
    ASSERT_TRUE(report);
    EXPECT_EQ(code_of(*report), wire::iMsgDiscardedMsgError);
    // None of the three messages so far reached the bus: the one nobody acknowledged, the one sent
    // while the bus was off, and the oversized one.
    EXPECT_TRUE(peer->heard().empty());

    // A message that waits in a held queue past its Timeout: 280.
    transmit().hold(true);
    ASSERT_TRUE(client->send(outbound_request(73, 1, {0, 0, 1, 0x23}, /*timeout_ms=*/20)));
    report = next_where([](const Frame& f) { return command_of(f) == wire::cIndication; });
    ASSERT_TRUE(report);
    EXPECT_EQ(code_of(*report), wire::iMsgTimeout);
    EXPECT_EQ(maj_of(*report), 73);
}

TEST_F(ChannelTest, ASniffingChannelStillReceives)
{
    // Board 1 resource 21 is a second channel, opened with its own connect flags next to the
    // fixture's CAN channel.
    ASSERT_EQ(reply_status(ask(request_frame(wire::cOpenChannel, {1, 21}, 80, {0x10000000, 500000}))), 0);
    // Pins 3/11 are free on the main board's table in the simulator.
    ASSERT_EQ(reply_status(ask(request_frame(wire::cSetPin, {1, 21}, 81, {1, 3, 11}))), 0);
    Frame filter = filter_request(0, 82, 0, {0}, {0});
    // filter_request addresses the fixture's channel; bytes 0 and 1 are the destination board and
    // resource, so they are overwritten to reach resource 21.
    filter[0] = 1;
    filter[1] = 21;
    ASSERT_EQ(reply_status(ask(filter)), 0);
    peer->send(vz::sim::can3_11, can(0x321, {9}));
    const auto got = next_where(is_inbound);
    ASSERT_TRUE(got);
    // Byte 3 is the source resource, so the frame came from the second channel.
    EXPECT_EQ((*got)[3], 21);
    EXPECT_EQ(inbound_id(*got), 0x321u);
}

TEST_F(ChannelTest, ChannelsOfOneDeviceHearEachOtherButNotThemselves)
{
    add_filter(0, 0, {0}, {0});
    ASSERT_EQ(reply_status(ask(request_frame(wire::cOpenChannel, {1, 21}, 90, {0, 500000}))), 0);
    // Pins 6 and 14 are held by the fixture's channel, so a second channel cannot take them.
    ASSERT_EQ(reply_status(ask(request_frame(wire::cSetPin, {1, 21}, 91, {1, 6, 14}))), wire::ePinConflict);
    // The other channel is on can3-11: it does not hear can6-14.
    ASSERT_EQ(reply_status(ask(request_frame(wire::cSetPin, {1, 21}, 92, {1, 3, 11}))), 0);
    // A write on the fixture's channel; the peer must hear it before its own frame is sent.
    ASSERT_TRUE(client->send(outbound_request(93, 1, {0, 0, 1, 0x23})));
    ASSERT_TRUE(peer->wait_heard(1, 5s));
    peer->send(vz::sim::can6_14, can(0x7FF, {}));
    const auto got = next_where(is_inbound);
    ASSERT_TRUE(got);
    // The first inbound frame is the peer's 0x7FF. The channel's own 0x123 is not handed back to
    // it, even though its filter passes everything.
    EXPECT_EQ(inbound_id(*got), 0x7FFu);
}

TEST_F(ChannelTest, PeriodicMessagesKeepTheirInterval)
{
    const Frame reply = ask(periodic_request(100, 20, 0, {0, 0, 1, 0x55, 1, 2}));
    ASSERT_EQ(reply_status(reply), 0);
    // The handle is read from byte 20 of the reply, just as TablesHandOutHandlesAndForgetThem
    // reads it.
    const uint32_t hdev = wire::get_u32(reply.data() + 20);
    for (int i = 0; i < 3; ++i) {
        const auto report = next_where([](const Frame& f) { return command_of(f) == wire::cIndication; });
        ASSERT_TRUE(report);
        EXPECT_EQ(code_of(*report), wire::iMsgTxDonePeriodic);
        // Each periodic report carries the entry's handle as its min_tid.
        EXPECT_EQ(min_of(*report), hdev);
    }
    ASSERT_TRUE(peer->wait_heard(6, 5s));
    const auto heard = peer->heard();
    // Data bytes 00 00 01 55 give identifier 0x155, and bytes 1 and 2 are the frame's data.
    EXPECT_EQ(heard[0].frame, can(0x155, {1, 2}));
    // Bounded both ways: close to the interval, never a burst. The schedule is kept, so a late send
    // shortens the gap after it: over five intervals less than one is lost.
    const auto gap = heard[5].time - heard[0].time;
    // Six frames span five intervals of 20 ms, which is 100 ms on schedule.
    EXPECT_GE(gap, 70ms);
    EXPECT_LT(gap, 2s);
    // Table 4 removes the periodic entry, so it stops sending before the fixture tears down.
    ASSERT_EQ(reply_status(ask(request_frame(wire::cTableRemoveEntry, can_channel, 101, {4, hdev}))), 0);
}

// A periodic message goes on the bus only while a node acknowledges it and the bus is on; meanwhile
// its times pass without a frame.
TEST_F(ChannelTest, APeriodicMessageWaitsForAnAcknowledgingBusThatIsOn)
{
    const std::pair<const char*, std::function<void(bool)>> faults[] = {
        {"not acknowledged", [&](bool on) { vehicle().set_acknowledged(vz::sim::can6_14, !on); }},
        {"bus off", [&](bool on) { vehicle().set_bus_off(vz::sim::can6_14, on); }},
    };
    uint16_t tid = 200;
    for (const auto& [what, fault] : faults) {
        SCOPED_TRACE(what);
        // The channel's sent count before the fault, so frames from earlier cases do not count.
        const uint32_t sent_before = model().channel(can_channel)->statistics.frames_sent;
        fault(true);
        const auto added = vz::sim::SimClock::now();
        const Frame reply = ask(periodic_request(tid++, 5, 0, {0, 0, 1, 0x55, 1, 2}));
        ASSERT_EQ(reply_status(reply), 0);
        const uint32_t hdev = wire::get_u32(reply.data() + 20);
        // Three of its times pass.
        ASSERT_TRUE(
            vz::test::eventually([&] { return model().channel(can_channel)->periodic.at(hdev).due >= added + 15ms; }));
        EXPECT_EQ(model().channel(can_channel)->statistics.frames_sent, sent_before);
        EXPECT_TRUE(peer->heard().empty());
        fault(false);
        // Clearing the fault lets the very next due time put a frame on the bus.
        EXPECT_TRUE(peer->wait_heard(1, 5s));
        ASSERT_EQ(reply_status(ask(request_frame(wire::cTableRemoveEntry, can_channel, tid++, {4, hdev}))), 0);
        // Clears what the peer heard, so the next fault's empty check starts from nothing.
        peer->clear();
    }
}

TEST_F(ChannelTest, RepeatRunsUntilAFrameMatches)
{
    // The body words are table 5 and two further words, followed by single bytes for message size,
    // pattern size and condition.
    Frame add = request_frame(wire::cTableAddEntry, can_channel, 110, {5, 10, 0});
    add.push_back(5); // message size
    add.push_back(4); // pattern size
    add.push_back(0); // condition
    add = with_bytes(add, {0, 0, 1, 0x11, 0xAA});
    add = with_bytes(add, {0, 0, 0x02, 0x22});             // pattern
    add = with_bytes(add, {0xFF, 0xFF, 0xFF, 0xFF});       // mask
    const Frame reply = ask(add);
    ASSERT_EQ(reply_status(reply), 0);
    const uint32_t hdev = wire::get_u32(reply.data() + 20);
    // At least two frames on the bus show the message repeating.
    ASSERT_TRUE(peer->wait_heard(2, 5s));
    const auto query = [&] {
        const Frame answer = ask(request_frame(wire::cIoctl, can_channel, 111, {5, 0, hdev}));
        EXPECT_EQ(answer.size(), 24u);
        // A reply too short to hold byte 20 yields 0xFF, which fails both checks below instead of
        // reading past the end.
        return answer.size() > 20 ? answer[20] : 0xFF;
    };
    EXPECT_EQ(query(), 1);
    // Identifier 0x222 gives bytes 00 00 02 22, which equals the pattern under the all-ones mask,
    // so the repeat stops and the query reads 0.
    peer->send(vz::sim::can6_14, can(0x222, {}));
    EXPECT_EQ(query(), 0);
}

TEST_F(ChannelTest, StatisticsAndValues)
{
    const Frame stats = ask(request_frame(wire::cIoctl, can_channel, 120, {9}));
    EXPECT_EQ(reply_status(stats), 0);
    EXPECT_EQ(stats.size(), 52u);
    // The script shortens only the next reply to the given command, here to 24 bytes.
    script().next(wire::cIoctl, {.length = 24});
    EXPECT_EQ(ask(request_frame(wire::cIoctl, can_channel, 121, {9})).size(), 24u);
    EXPECT_EQ(reply_status(ask(request_frame(wire::cIoctl, can_channel, 122, {7}))), wire::eNotSupported);
    EXPECT_EQ(reply_status(ask(request_frame(wire::cIoctl, can_channel, 123, {3}))), 0);

    const auto value = [&](uint32_t id) {
        const Frame reply = ask(request_frame(wire::cGetValue, can_channel, 124, {id}));
        EXPECT_EQ(reply_status(reply), 0) << id;
        // A reply shorter than 28 bytes gives 0 instead of reading past its end.
        return reply.size() >= 28 ? wire::get_u32(reply.data() + 24) : 0;
    };
    EXPECT_EQ(value(4), 500000u);
    EXPECT_EQ(value(20), 80u);
    EXPECT_EQ(value(21), 15u);
    EXPECT_EQ(value(49), 0u);
    // Value 43 of a channel answers with board 0's firmware version.
    EXPECT_EQ(value(43), model().board(0).firmware_version);
    // Value 21 can be written, and reading it back returns the new 50.
    ASSERT_EQ(reply_status(ask(request_frame(wire::cSetValue, can_channel, 125, {21, 50}))), 0);
    EXPECT_EQ(value(21), 50u);
}

TEST_F(ChannelTest, FramesOfTheDevicesOwnAsATestBuildsThem)
{
    // A length beyond the body, and a message longer than any the library keeps.
    ASSERT_TRUE(firmware->send_unsolicited(vz::sim::inbound_data_frame(
        can_channel, {.rx_status = 0xC0000101, .time_stamp = 77, .data = {1, 2, 3}, .length = 9})));
    ASSERT_TRUE(firmware->send_unsolicited(
        vz::sim::inbound_data_frame(can_channel, {.data = std::vector<uint8_t>(5000, 0x5A)})));
    ASSERT_TRUE(firmware->send_unsolicited(vz::sim::indication_frame(can_channel, 281, 5, /*min_tid=*/0, /*maj_tid=*/9)));
    const auto short_body = client->receive();
    ASSERT_TRUE(short_body);
    // Twelve header bytes, twelve bytes of fixed inbound fields, then the three data bytes
    // actually present.
    EXPECT_EQ(short_body->size(), 12u + 12 + 3);
    EXPECT_EQ(wire::get_u32(short_body->data() + 12), 0xC0000101u);
    EXPECT_EQ(wire::get_u16(short_body->data() + 22), 9u);
    const auto long_one = client->receive();
    ASSERT_TRUE(long_one);
    // The 5000-byte message arrives whole, in a single frame.
    EXPECT_EQ(long_one->size(), 12u + 12 + 5000);
    const auto lost = client->receive();
    ASSERT_TRUE(lost);
    // The unsolicited indication keeps its code 281 and its maj_tid of 9.
    EXPECT_EQ(code_of(*lost), 281);
    EXPECT_EQ(maj_of(*lost), 9);
}

TEST_F(ChannelTest, UnplugWhileTheLibraryWaits)
{
    // The silent write leaves the client waiting, so only the unplug can end receive().
    transmit().next({.silent = true, .no_reports = true});
    vehicle().run_after(20ms, [this] { device.unplug(); });
    ASSERT_TRUE(client->send(outbound_request(130, 1, {0, 0, 1, 0x23})));
    // The connection ends instead of an answer.
    EXPECT_FALSE(client->receive());
    // The node went before the connection did.
    struct stat info{};
    // stat() fails because the device's path no longer exists.
    EXPECT_NE(::stat(device.path().c_str(), &info), 0);
}

TEST_F(ChannelTest, TimedInjectionArrivesLater)
{
    // A zero mask passes each injected frame.
    add_filter(0, 0, {0}, {0});
    const auto start = std::chrono::steady_clock::now();
    // The last argument asks for three frames, and the loop below takes three inbound frames.
    vehicle().inject_after(30ms, vz::sim::can6_14, can(0x456, {1}), 3);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(next_where(is_inbound));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    ASSERT_TRUE(vehicle().wait_for_bus_frames(3, 5s));
}

// A timed action of the firmware's own vehicle that changes the transmit script while the firmware
// goes: the vehicle ends its action first, and the change reaches no timer that is gone (the
// sanitizer builds see the difference).
TEST(FirmwareLifetime, ATimedScriptChangeRacesTheFirmwaresEnd)
{
    vz::sim::SimDeviceFolder folder;
    vz::sim::SimDevice device(folder.path());
    for (int i = 0; i < 3; ++i) {
        auto firmware = std::make_unique<vz::sim::FirmwareCommands>(device);
        vz::sim::TransmitScript& script = firmware->transmit();
        std::atomic<bool> started{false};
        std::atomic<bool> finished{false};
        // The action holds a reference into the firmware's transmit script, so the firmware's
        // destruction must wait for it to finish.
        firmware->vehicle().run_after(0ms, [&script, &started, &finished] {
            started = true;
            // Long enough to be under way while the firmware goes.
            for (int k = 0; k < 200000; ++k)
                script.hold(k % 2 == 0);
            finished = true;
        });
        // Spinning until the action has started makes reset() run while the action is inside its
        // loop.
        while (!started)
            std::this_thread::yield();
        // Destroying the firmware ends its vehicle, and the vehicle finishes the running action
        // before the script goes.
        firmware.reset();
        // The action ran to its end before anything it uses went.
        EXPECT_TRUE(finished.load());
    }
}

TEST_F(ChannelTest, ABusTimePacesTheQueue)
{
    // Each frame holds the bus for 10 ms, so consecutive transmissions from the queue are spaced
    // by at least that.
    transmit().set_bus_time(std::chrono::milliseconds(10));
    for (uint16_t index = 3; index >= 1; --index)
        ASSERT_TRUE(client->send(outbound_request(140, index, {0, 0, 1, 0x23, static_cast<uint8_t>(index)})));
    ASSERT_TRUE(peer->wait_heard(3, 5s));
    const auto heard = peer->heard();
    // Three frames have two gaps between them, so at least 20 ms.
    EXPECT_GE(heard[2].time - heard[0].time, 20ms);
    // Indexes count down, so the third frame on the bus is index 1, whose data byte is 1.
    EXPECT_EQ(heard[2].frame, can(0x123, {1}));
}

} // namespace
