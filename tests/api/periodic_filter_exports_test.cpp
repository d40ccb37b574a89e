// PassThruStartPeriodicMsg, PassThruStopPeriodicMsg, PassThruStartMsgFilter and PassThruStopMsgFilter:
// periodic messages seen on the bus, the limits, and every refusal in its order.
#include <gtest/gtest.h>

#include <chrono>

#include "can_api_on_sim.h"
#include "sim/bus_peers.h"

namespace {

using namespace api_test;
using std::chrono::milliseconds;

class PeriodicFilter : public CanApiOnSim {
protected:
    Result start_periodic(uint32_t channel_id, PASSTHRU_MSG message, uint32_t interval, uint32_t* msg_id)
    {
        return result_of(pass_thru_start_periodic_msg(channel_id, &message, msg_id, interval));
    }
};

TEST_F(PeriodicFilter, APeriodicMessageRunsOnTheBusUntilStopped)
{
    const uint32_t channel_id = connected_can();
    auto peer = vz::sim::BusPeer::attach(vehicle());
    uint32_t msg_id = untouched;
    // The peer listens on the simulated vehicle bus, so the checks below see frames the device
    // actually put on the wire and not only what the library recorded.
    ASSERT_EQ(start_periodic(channel_id, can_msg(CAN, 0x7DF, {0x02, 0x3E, 0x00}), 20, &msg_id), Result{});
    // msg_id started as the untouched sentinel, so a nonzero value here proves the export wrote an
    // id.
    EXPECT_NE(msg_id, 0u);
    // Six frames at a 20 ms interval take about 100 ms; the 2000 ms limit only bounds the wait on
    // a slow machine.
    ASSERT_TRUE(peer->wait_heard(6, milliseconds(2000)));
    const auto heard = peer->heard();
    EXPECT_EQ(heard[0].frame, can_frame(0x7DF, {0x02, 0x3E, 0x00}));
    // The device keeps its schedule: a send late by part of an interval shortens the gap after it, so
    // one gap says little on a busy machine. Five intervals after the first, less than one is lost.
    EXPECT_GE(heard[5].time - heard[0].time, milliseconds(70));

    EXPECT_EQ(result_of(pass_thru_stop_periodic_msg(channel_id, msg_id)), Result{});
    // The simulated firmware's periodic list at address {1, 5} is empty after the stop, so the
    // stop reached the device and not just the library's table.
    EXPECT_EQ(devices[0].model().channel(cValdraAddress{1, 5})->periodic.size(), 0u);
    // Stopping the same id again is refused with that id in the text, so a stopped id is forgotten
    // rather than kept.
    EXPECT_EQ(result_of(pass_thru_stop_periodic_msg(channel_id, msg_id)),
              (Result{ERR_INVALID_MSG_ID, "Invalid MsgID: " + std::to_string(msg_id)}));
    peer->detach();
}

TEST_F(PeriodicFilter, PeriodicLimitsAndRefusals)
{
    const uint32_t channel_id = connected_can();
    uint32_t msg_id = untouched;
    // Builds the expected refusal for an interval outside 5..65535, with the rejected interval
    // echoed in the text.
    const auto interval_error = [&](uint32_t interval) {
        return Result{ERR_INVALID_TIME_INTERVAL,
                      "TimeInterval (" + std::to_string(interval) + ") must be between 5 and 65535"};
    };
    // 4 is one below the lowest allowed interval; the refusal still writes 0 into msg_id,
    // replacing the untouched sentinel.
    EXPECT_EQ(start_periodic(channel_id, can_msg(CAN, 0x7DF), 4, &msg_id), interval_error(4));
    EXPECT_EQ(msg_id, 0u);
    // 65536 is one above the highest allowed interval, 65535.
    EXPECT_EQ(start_periodic(channel_id, can_msg(CAN, 0x7DF), 65536, &msg_id), interval_error(65536));
    // The protocol's refusal comes before the interval's.
    EXPECT_EQ(start_periodic(channel_id, can_msg(CAN, 0x800), 4, &msg_id),
              (Result{ERR_INVALID_MSG, "Data[0:3] must be 0x00000000-0x000007FF for an 11-bit CAN channel"}));

    std::vector<uint32_t> ids;
    // Ten starts reach the limit, and the two edge intervals 5 and 65535 are both accepted among
    // them.
    for (uint32_t interval : {5u, 65535u, 1000u, 1000u, 1000u, 1000u, 1000u, 1000u, 1000u, 1000u}) {
        ASSERT_EQ(start_periodic(channel_id, can_msg(CAN, 0x7DF), interval, &msg_id), Result{});
        ids.push_back(msg_id);
    }
    // Clearing what the device has received lets the next checks show that the refused eleventh
    // start sent nothing to it.
    devices[0].device->clear_frames_received();
    EXPECT_EQ(start_periodic(channel_id, can_msg(CAN, 0x7DF), 1000, &msg_id),
              (Result{ERR_EXCEEDED_LIMIT, "Only 10 periodics are permitted total"}));
    EXPECT_TRUE(devices[0].device->frames_received().empty());
    // Stopping any one periodic, here the fourth, frees a slot, so the limit counts live periodics
    // and not starts made.
    ASSERT_EQ(result_of(pass_thru_stop_periodic_msg(channel_id, ids[3])), Result{});
    EXPECT_EQ(start_periodic(channel_id, can_msg(CAN, 0x7DF), 1000, &msg_id), Result{});
}

TEST_F(PeriodicFilter, EveryRefusalOfTheFourExports)
{
    add_second_board();
    const uint32_t channel_id = connected_can();
    // The device id is the first key of the library's device map, the device that connected_can
    // opened.
    const uint32_t device_id = globals().devices.begin()->first;
    uint32_t ps_id = 0;
    // This CAN_PS channel never has its J1962 pins set, so every case that uses ps_id meets the
    // pin rule.
    ASSERT_EQ(connect(device_id, CAN_PS, ps_id), Result{});
    // Mask 0xFFFFFFFF with pattern 0x7E8 matches only identifier 0x7E8; message and flow both
    // carry 0x7E0.
    PASSTHRU_MSG mask = can_msg(CAN, 0xFFFFFFFF), pattern = can_msg(CAN, 0x7E8), message = can_msg(CAN, 0x7E0);
    PASSTHRU_MSG flow = can_msg(CAN, 0x7E0);
    uint32_t id = untouched;
    const Result bad_channel{ERR_INVALID_CHANNEL_ID, "ChannelID 77 is invalid"};
    const Result no_pins{ERR_PIN_INVALID, "Need to set J1962_PINS first"};
    const auto null = [](const char* name) {
        return Result{ERR_NULL_PARAMETER, std::string("Parameter ") + name + " cannot be NULL"};
    };
    // id_after is untouched where an export refuses before writing id, and 0 where the export
    // clears id before a later check refuses.
    struct Case {
        const char* name;
        std::function<int32_t()> call;
        Result expected;
        uint32_t id_after;
    };
    // Within one export the cases follow the order of its checks: with pMsg and pMsgID both null
    // only pMsgID is named, and filter type 0 is refused before its null mask and pattern are
    // looked at.
    const Case cases[] = {
        {"periodic: unknown channel", [&] { return pass_thru_start_periodic_msg(77, &message, &id, 100); }, bad_channel,
         untouched},
        {"periodic: no pins", [&] { return pass_thru_start_periodic_msg(ps_id, &message, &id, 100); }, no_pins, untouched},
        {"periodic: null MsgID first", [&] { return pass_thru_start_periodic_msg(channel_id, nullptr, nullptr, 100); },
         null("pMsgID"), untouched},
        {"periodic: null message", [&] { return pass_thru_start_periodic_msg(channel_id, nullptr, &id, 100); },
         null("pMsg"), untouched},
        {"stop periodic: unknown channel", [&] { return pass_thru_stop_periodic_msg(77, 1); }, bad_channel, untouched},
        {"stop periodic: a channel without pins holds no ids", [&] { return pass_thru_stop_periodic_msg(ps_id, 5); },
         {ERR_INVALID_MSG_ID, "Invalid MsgID: 5"}, untouched},
        {"filter: unknown channel",
         [&] { return pass_thru_start_msg_filter(77, PASS_FILTER, &mask, &pattern, nullptr, &id); }, bad_channel,
         untouched},
        {"filter: no pins",
         [&] { return pass_thru_start_msg_filter(ps_id, PASS_FILTER, &mask, &pattern, nullptr, &id); }, no_pins,
         untouched},
        {"filter: null FilterID",
         [&] { return pass_thru_start_msg_filter(channel_id, PASS_FILTER, &mask, &pattern, nullptr, nullptr); },
         null("pFilterID"), untouched},
        {"filter: the type before null messages",
         [&] { return pass_thru_start_msg_filter(channel_id, 0, nullptr, nullptr, nullptr, &id); },
         {ERR_FAILED, "FilterType 0:?filter? is invalid"}, 0},
        {"filter: type 4", [&] { return pass_thru_start_msg_filter(channel_id, 4, &mask, &pattern, nullptr, &id); },
         {ERR_FAILED, "FilterType 4:?SAE? is invalid"}, 0},
        {"filter: null mask",
         [&] { return pass_thru_start_msg_filter(channel_id, PASS_FILTER, nullptr, &pattern, nullptr, &id); },
         null("pMaskMsg"), 0},
        {"filter: null pattern",
         [&] { return pass_thru_start_msg_filter(channel_id, BLOCK_FILTER, &mask, nullptr, nullptr, &id); },
         null("pPatternMsg"), 0},
        {"filter: flow control message with a pass filter",
         [&] { return pass_thru_start_msg_filter(channel_id, PASS_FILTER, &mask, &pattern, &flow, &id); },
         {ERR_FAILED, "Parameter pFlowControlMsg must be NULL"}, 0},
        {"filter: flow control without its message",
         [&] { return pass_thru_start_msg_filter(channel_id, FLOW_CONTROL_FILTER, &mask, &pattern, nullptr, &id); },
         null("pFlowControlMsg"), 0},
        {"filter: flow control on CAN",
         [&] { return pass_thru_start_msg_filter(channel_id, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &id); },
         {ERR_FAILED, "Only ISO15675 can establish Flow Control filters"}, 0},
        {"filter: the protocol's check",
         [&] {
             // A 3-byte mask against the 4-byte pattern passes the export's own checks and is
             // refused only by the CAN protocol's check.
             PASSTHRU_MSG short_mask = can_msg(CAN, 0xFFFFFFFF);
             short_mask.DataSize = 3;
             return pass_thru_start_msg_filter(channel_id, PASS_FILTER, &short_mask, &pattern, nullptr, &id);
         },
         {ERR_INVALID_MSG, "pMaskMsg->DataSize (3) and pPatternMsg->DataSize (4) must be equal"}, 0},
        {"stop filter: unknown channel", [&] { return pass_thru_stop_msg_filter(77, 1); }, bad_channel, untouched},
        {"stop filter: a channel without pins holds no ids", [&] { return pass_thru_stop_msg_filter(ps_id, 5); },
         {ERR_INVALID_FILTER_ID, "Invalid FilterID: 5"}, untouched},
        {"stop filter: unknown id", [&] { return pass_thru_stop_msg_filter(channel_id, 5); },
         {ERR_INVALID_FILTER_ID, "Invalid FilterID: 5"}, untouched},
    };
    for (const Case& c : cases) {
        // Names the failing case in the gtest output, since every case runs through the same two
        // expectations.
        SCOPED_TRACE(c.name);
        // Resetting id before each case makes each id_after depend on that call alone.
        id = untouched;
        EXPECT_EQ(result_of(c.call()), c.expected);
        EXPECT_EQ(id, c.id_after);
    }
    // Once the connection is marked broken, all four exports give the same not-connected result,
    // even for id 1, so the connection check comes before any id lookup.
    device_of(device_id).state.connection_broken();
    const Result broken{ERR_DEVICE_NOT_CONNECTED, "Device not connected or connection broken"};
    EXPECT_EQ(result_of(pass_thru_start_periodic_msg(channel_id, &message, &id, 100)), broken);
    EXPECT_EQ(result_of(pass_thru_stop_periodic_msg(channel_id, 1)), broken);
    EXPECT_EQ(result_of(pass_thru_start_msg_filter(channel_id, PASS_FILTER, &mask, &pattern, nullptr, &id)), broken);
    EXPECT_EQ(result_of(pass_thru_stop_msg_filter(channel_id, 1)), broken);
}

TEST_F(PeriodicFilter, AStoppedFilterLetsNothingThroughAgain)
{
    const uint32_t channel_id = connected_can();
    uint32_t filter_id = untouched;
    ASSERT_EQ(start_filter(channel_id, PASS_FILTER, 0xFFFFFFFF, 0x7E8, &filter_id), Result{});
    EXPECT_NE(filter_id, 0u);
    // Exactly one pass filter now sits in the firmware model's channel at {1, 5}.
    EXPECT_EQ(devices[0].model().channel(cValdraAddress{1, 5})->pass_filters.size(), 1u);
    EXPECT_EQ(result_of(pass_thru_stop_msg_filter(channel_id, filter_id)), Result{});
    EXPECT_TRUE(devices[0].model().channel(cValdraAddress{1, 5})->pass_filters.empty());
    // A second stop of the same filter is refused with its id, because the first stop removed it.
    EXPECT_EQ(result_of(pass_thru_stop_msg_filter(channel_id, filter_id)),
              (Result{ERR_INVALID_FILTER_ID, "Invalid FilterID: " + std::to_string(filter_id)}));
}

// A filter the device no longer holds (it was reset behind the library's back) is the device's error,
// in its number and name, and the filter stays the library's.
TEST_F(PeriodicFilter, AFilterTheDeviceNoLongerHoldsIsTheDevicesErrorByNumberAndName)
{
    const uint32_t channel_id = connected_can();
    uint32_t filter_id = untouched;
    ASSERT_EQ(start_filter(channel_id, PASS_FILTER, 0xFFFFFFFF, 0x7E8, &filter_id), Result{});
    // Clearing the pass filters in the firmware model loses the filter on the device while the
    // library still lists it.
    devices[0].model().update([](vz::sim::FirmwareState& s) { s.channels.at(cValdraAddress{1, 5}).pass_filters.clear(); });
    // The firmware's error number 513, its name and its text are passed through inside ERR_FAILED.
    const Result refused{ERR_FAILED, "Firmware error 513:eInvalidEntry 'No such table entry'"};
    EXPECT_EQ(result_of(pass_thru_stop_msg_filter(channel_id, filter_id)), refused);
    // The repeat gets the same firmware refusal rather than Invalid FilterID, which shows the
    // library kept the filter after the first failure.
    EXPECT_EQ(result_of(pass_thru_stop_msg_filter(channel_id, filter_id)), refused);
}

} // namespace
