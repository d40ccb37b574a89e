// ISO 15765 through the exports against the simulated device and its diagnostic control unit: the
// device segments and paces what the library writes, answers the unit's first frames with flow
// control, and the library reassembles the unit's answers; faults of the unit and of the device's
// transport end as the application should see them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "can_api_on_sim.h"
#include "passthru/api/api_functions.h"
#include "passthru/device/channel_base.h"
#include "sim/uds_control_unit.h"

namespace api_test {
namespace {

using vz::sim::UdsFault;

class IsoApiOnSim : public CanApiOnSim {
protected:
    void SetUp() override
    {
        CanApiOnSim::SetUp();
        unit = vz::sim::UdsControlUnit::attach(vehicle());
        device_id = open_device();
        ASSERT_EQ(connect(device_id, ISO15765, channel_id), Result{});
        ASSERT_EQ(start_flow_control_filter(channel_id, 0xFFFFFFFF, 0x7E8, 0x7E0, &filter_id), Result{});
    }
    void TearDown() override
    {
        unit->detach();
        CanApiOnSim::TearDown();
    }

    Result write(std::vector<uint8_t> payload, uint32_t timeout = 1000)
    {
        PASSTHRU_MSG m = can_msg(ISO15765, 0x7E0, payload, ISO15765_FRAME_PAD);
        uint32_t n = 1;
        return result_of(pass_thru_write_msgs(channel_id, &m, &n, timeout));
    }
    // One parameter through the ioctl export, as an application sets it.
    Result set(uint32_t parameter, uint32_t value)
    {
        SCONFIG item{parameter, value};
        SCONFIG_LIST list{.NumOfParams = 1, .ConfigPtr = &item};
        return result_of(pass_thru_ioctl(channel_id, SET_CONFIG, &list, nullptr));
    }
    // The next received message that is not a transmit confirmation, or a DataSize 0 one.
    PASSTHRU_MSG next_message(uint32_t timeout_ms = 1000)
    {
        for (;;) {
            PASSTHRU_MSG m{};
            uint32_t n = 1;
            if (pass_thru_read_msgs(channel_id, &m, &n, timeout_ms) != STATUS_NOERROR || n == 0)
                return PASSTHRU_MSG{};
            if ((m.RxStatus & (TX_INDICATION | TX_MSG_TYPE)) == 0)
                return m;
        }
    }
    std::vector<uint8_t> payload_of(const PASSTHRU_MSG& m) { return {m.Data + 4, m.Data + m.DataSize}; }

    std::shared_ptr<vz::sim::UdsControlUnit> unit;
    uint32_t device_id = 0;
    uint32_t channel_id = 0;
    uint32_t filter_id = 0;
};

TEST_F(IsoApiOnSim, ReadsTheVinAndTheLongAnswer)
{
    ASSERT_EQ(write({0x22, 0xF1, 0x90}), Result{});
    PASSTHRU_MSG first = next_message();
    EXPECT_EQ(first.RxStatus, static_cast<uint32_t>(START_OF_MESSAGE));
    EXPECT_EQ(first.DataSize, 4u);
    const PASSTHRU_MSG vin = next_message();
    EXPECT_EQ(vin.RxStatus, 0u);
    const std::vector<uint8_t> payload = payload_of(vin);
    ASSERT_EQ(payload.size(), 20u);
    EXPECT_EQ(std::string(payload.begin() + 3, payload.end()), std::string(vz::sim::uds_vin));

    ASSERT_EQ(write({0x22, 0xF1, 0xA0}), Result{});
    EXPECT_EQ(next_message().RxStatus, static_cast<uint32_t>(START_OF_MESSAGE));
    const PASSTHRU_MSG long_answer = next_message();
    const std::vector<uint8_t> bytes = payload_of(long_answer);
    ASSERT_EQ(bytes.size(), 3u + vz::sim::uds_long_answer_size);
    for (size_t i = 0; i < vz::sim::uds_long_answer_size; ++i)
        ASSERT_EQ(bytes[3 + i], static_cast<uint8_t>(i % 256)) << i;
}

TEST_F(IsoApiOnSim, TheDeviceHonoursTheUnitsFlowControlForASegmentedRequest)
{
    vehicle().clear_bus_log();
    // 22 F1 90 and 20 more bytes: a first frame and three consecutive frames.
    std::vector<uint8_t> request{0x22, 0xF1, 0x90};
    for (int i = 0; i < 20; ++i)
        request.push_back(static_cast<uint8_t>(i));
    ASSERT_EQ(write(request), Result{});
    const PASSTHRU_MSG first = next_message();
    EXPECT_EQ(first.RxStatus, static_cast<uint32_t>(START_OF_MESSAGE));
    EXPECT_EQ(payload_of(next_message()).size(), 20u);
    const auto log = vehicle().bus_log();
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(log[0].frame.id, 0x7E0u);
    EXPECT_EQ(log[0].frame.data[0], 0x10);
    EXPECT_EQ(log[0].frame.data[1], 23);
    EXPECT_EQ(log[1].frame.id, 0x7E8u);
    EXPECT_EQ(log[1].frame.data[0], 0x30);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(log[2 + i].frame.data[0], 0x21 + i);
        EXPECT_EQ(log[2 + i].frame.length, 8); // padded as the message asked
    }
}

TEST_F(IsoApiOnSim, NoFlowControlFromTheUnitEndsTheWrite)
{
    ASSERT_EQ(set(N_BS_MAX, 30), Result{});
    unit->set_fault(UdsFault::no_flow_control);
    std::vector<uint8_t> request(20, 0x22);
    EXPECT_NE(write(request).code, STATUS_NOERROR);
    // The next request goes through.
    ASSERT_EQ(write({0x3E, 0x00}), Result{});
    EXPECT_EQ(payload_of(next_message()), (std::vector<uint8_t>{0x7E, 0x00}));
}

TEST_F(IsoApiOnSim, ASegmentedWriteGoesOnlyOnAFlowIdentifierTheDeviceSendsOn)
{
    // A partly masked filter: the device segments on its flow identifier only, so a message to
    // another identifier that the mask would let through is refused before the write, as one
    // without any filter.
    ASSERT_EQ(start_flow_control_filter(channel_id, 0xFFFFFF00, 0x7D8, 0x7D0), Result{});
    const Result no_flow{ERR_NO_FLOW_CONTROL, "Cannot send segmented message, no matching Flow Control Filter"};
    const auto segmented = [](uint32_t id) {
        return can_msg(ISO15765, id, std::vector<uint8_t>(12, 0x22), ISO15765_FRAME_PAD);
    };
    for (const uint32_t id : {0x7D1u, 0x7C0u, 0x7E1u}) {
        SCOPED_TRACE(id);
        PASSTHRU_MSG m = segmented(id);
        uint32_t n = 1;
        EXPECT_EQ(result_of(pass_thru_write_msgs(channel_id, &m, &n, 1000)), no_flow);
        EXPECT_EQ(n, 0u);
    }
    // The flow identifier itself is sent.
    PASSTHRU_MSG on_flow = segmented(0x7D0);
    uint32_t n = 1;
    EXPECT_EQ(result_of(pass_thru_write_msgs(channel_id, &on_flow, &n, 0)), Result{});
}

TEST_F(IsoApiOnSim, FaultsOfTheUnitNeverDeliverABrokenAnswer)
{
    ASSERT_EQ(set(N_CR_MAX, 30), Result{});
    struct Case {
        UdsFault fault;
        bool notice; // the first frame's START_OF_MESSAGE notice arrives
    };
    const Case cases[] = {
        {UdsFault::wrong_sequence, true},       {UdsFault::short_consecutive, true},
        {UdsFault::missing_consecutive, true},  {UdsFault::first_frame_only, true},
        {UdsFault::first_frame_dl_7, false},    {UdsFault::single_frame_dl_8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        unit->set_fault(c.fault);
        ASSERT_EQ(write({0x22, 0xF1, 0x90}), Result{});
        if (c.notice) {
            EXPECT_EQ(next_message().RxStatus, static_cast<uint32_t>(START_OF_MESSAGE));
        }
        EXPECT_EQ(next_message(/*timeout_ms=*/100).DataSize, 0u);
        // The filter's receive is ready for the next answer.
        ASSERT_EQ(write({0x3E, 0x00}), Result{});
        EXPECT_EQ(payload_of(next_message()), (std::vector<uint8_t>{0x7E, 0x00}));
    }
}

TEST_F(IsoApiOnSim, AnUnpaddedUnitGivesPaddingErrorsAndStraysAreIgnored)
{
    unit->set_padded(false);
    ASSERT_EQ(write({0x3E, 0x00}), Result{});
    const PASSTHRU_MSG answer = next_message();
    EXPECT_EQ(answer.RxStatus, static_cast<uint32_t>(ISO15765_PADDING_ERROR));
    EXPECT_EQ(payload_of(answer), (std::vector<uint8_t>{0x7E, 0x00}));

    unit->set_padded(true);
    unit->set_fault(UdsFault::stray_consecutive);
    ASSERT_EQ(write({0x22, 0xF1, 0x90}), Result{});
    EXPECT_EQ(next_message().RxStatus, static_cast<uint32_t>(START_OF_MESSAGE));
    EXPECT_EQ(payload_of(next_message()).size(), 20u);

    unit->set_fault(UdsFault::single_in_transfer);
    ASSERT_EQ(write({0x22, 0xF1, 0x90}), Result{});
    EXPECT_EQ(next_message().RxStatus, static_cast<uint32_t>(START_OF_MESSAGE));
    // The single frame is delivered; the interrupted answer is not.
    EXPECT_EQ(payload_of(next_message()), (std::vector<uint8_t>{0x7E, 0x00}));
    EXPECT_EQ(next_message(/*timeout_ms=*/100).DataSize, 0u);
}

TEST_F(IsoApiOnSim, NegativeAnswerAndFlowControlFilterLimits)
{
    ASSERT_EQ(write({0x10, 0x03}), Result{});
    EXPECT_EQ(payload_of(next_message()), (std::vector<uint8_t>{0x7F, 0x10, 0x11}));

    PASSTHRU_MSG mask = can_msg(CAN, 0xFFFFFFFF);
    PASSTHRU_MSG pattern = can_msg(CAN, 0x100);
    uint32_t id = 0;
    const int32_t can_channel_flow =
        pass_thru_start_msg_filter(channel_id, PASS_FILTER, &mask, &pattern, nullptr, &id);
    EXPECT_EQ(result_of(can_channel_flow), (Result{ERR_FAILED, "ISO15765 cannot establish Pass/Block filters"}));
}

TEST_F(IsoApiOnSim, AChannelTakesSixtyFourFlowControlFiltersAndNoMore)
{
    // The fixture's filter is the first.
    for (uint32_t i = 1; i < 64; ++i)
        ASSERT_EQ(start_flow_control_filter(channel_id, 0xFFFFFFFF, 0x100 + i, 0x300 + i), Result{}) << i;
    EXPECT_EQ(start_flow_control_filter(channel_id, 0xFFFFFFFF, 0x200, 0x400),
              (Result{ERR_EXCEEDED_LIMIT, "Only 64 filters are permitted total"}));
    ASSERT_EQ(result_of(pass_thru_stop_msg_filter(channel_id, filter_id)), Result{});
    EXPECT_EQ(start_flow_control_filter(channel_id, 0xFFFFFFFF, 0x200, 0x400), Result{});
}

TEST_F(IsoApiOnSim, OneWriteCarriesIsoAndRawCanMessagesToTheirAddresses)
{
    ASSERT_EQ(set(CAN_MIXED_FORMAT, 1), Result{});
    vehicle().clear_bus_log();
    PASSTHRU_MSG messages[2] = {can_msg(ISO15765, 0x7E0, {0x3E, 0x00}, ISO15765_FRAME_PAD),
                                can_msg(CAN, 0x123, {0x01, 0x02})};
    uint32_t n = 2;
    EXPECT_EQ(result_of(pass_thru_write_msgs(channel_id, messages, &n, 1000)), Result{});
    EXPECT_EQ(n, 2u);
    ASSERT_TRUE(vehicle().wait_for_bus_frames(3, std::chrono::seconds(2)));
    // Each address sends its own queue: the two go out in either order, before or after the answer.
    std::set<uint32_t> ids;
    for (const auto& record : vehicle().bus_log())
        ids.insert(record.frame.id);
    EXPECT_EQ(ids, (std::set<uint32_t>{0x7E0, 0x123, 0x7E8}));
    EXPECT_EQ(payload_of(next_message()), (std::vector<uint8_t>{0x7E, 0x00}));
}

TEST_F(IsoApiOnSim, MessagesShorterThanTheirIdentifierAreRefused)
{
    struct Case {
        uint32_t tx_flags;
        uint32_t size;
        bool accepted;
    };
    const Case cases[] = {{0, 3, false}, {0, 4, true}, {ISO15765_ADDR_TYPE, 4, false}, {ISO15765_ADDR_TYPE, 5, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        PASSTHRU_MSG m = can_msg(ISO15765, 0x7DF, {0x3E}, c.tx_flags);
        m.DataSize = c.size;
        uint32_t id = 0;
        const Result periodic = result_of(pass_thru_start_periodic_msg(channel_id, &m, &id, 1000));
        EXPECT_EQ(periodic.code, c.accepted ? STATUS_NOERROR : ERR_INVALID_MSG) << periodic.text;
        if (c.accepted) {
            EXPECT_EQ(result_of(pass_thru_stop_periodic_msg(channel_id, id)), Result{});
        }
        uint32_t count = 1;
        const Result written = result_of(pass_thru_write_msgs(channel_id, &m, &count, 500));
        EXPECT_EQ(written.code, c.accepted ? STATUS_NOERROR : ERR_INVALID_MSG) << written.text;
    }
}

TEST_F(IsoApiOnSim, AMessageLongerThanOneTransferCarriesIsRefused)
{
    struct Case {
        uint32_t tx_flags;
        uint32_t size;
        const char* text;
    };
    const Case cases[] = {{0, 4100, "DataSize must be between 4 and 4099 (was 4100)"},
                          {ISO15765_ADDR_TYPE, 4101, "DataSize must be between 5 and 4100 (was 4101)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        PASSTHRU_MSG m = can_msg(ISO15765, 0x7E0, {0x22}, c.tx_flags);
        m.DataSize = c.size;
        uint32_t count = 1;
        EXPECT_EQ(result_of(pass_thru_write_msgs(channel_id, &m, &count, 500)), (Result{ERR_INVALID_MSG, c.text}));
        EXPECT_EQ(count, 0u);
    }
}

TEST_F(IsoApiOnSim, TenPeriodicMessagesOverBothHalves)
{
    ASSERT_EQ(set(CAN_MIXED_FORMAT, 1), Result{});
    PASSTHRU_MSG iso = can_msg(ISO15765, 0x7DF, {0x3E, 0x80});
    PASSTHRU_MSG raw = can_msg(CAN, 0x100, {0x01});
    uint32_t id = 0;
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(result_of(pass_thru_start_periodic_msg(channel_id, &iso, &id, 1000)), Result{});
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(result_of(pass_thru_start_periodic_msg(channel_id, &raw, &id, 1000)), Result{});
    const Result full{ERR_EXCEEDED_LIMIT, "Only 10 periodics are permitted total"};
    const uint32_t last_can = id;
    EXPECT_EQ(result_of(pass_thru_start_periodic_msg(channel_id, &iso, &id, 1000)), full);
    EXPECT_EQ(result_of(pass_thru_start_periodic_msg(channel_id, &raw, &id, 1000)), full);
    // A CAN MsgID stops through the ISO half's miss.
    EXPECT_EQ(result_of(pass_thru_stop_periodic_msg(channel_id, last_can)), Result{});
    EXPECT_EQ(result_of(pass_thru_stop_periodic_msg(channel_id, last_can)),
              (Result{ERR_INVALID_MSG_ID, "Invalid MsgID: " + std::to_string(last_can)}));
}

TEST_F(IsoApiOnSim, ALongestRequestIsSegmentedWholeAndAnswered)
{
    std::vector<uint8_t> request{0x22, 0xF1, 0x90};
    request.resize(4095, 0x5A);
    vehicle().clear_bus_log();
    ASSERT_EQ(write(request, /*timeout=*/3000), Result{});
    // A first frame and 585 consecutive frames from the device (its flow control for the answer aside).
    size_t from_tester = 0;
    for (const auto& record : vehicle().bus_log())
        from_tester += record.frame.id == 0x7E0 && (record.frame.data[0] >> 4) != 3 ? 1 : 0;
    EXPECT_EQ(from_tester, 1u + 585u);
    EXPECT_EQ(next_message().RxStatus, static_cast<uint32_t>(START_OF_MESSAGE));
    EXPECT_EQ(payload_of(next_message()).size(), 20u);
}

// The tester's frames on the bus since the log was cleared: their PCI bytes, in order.
std::vector<uint8_t> tester_pcis(const vz::sim::SimVehicle& vehicle)
{
    std::vector<uint8_t> pcis;
    for (const auto& record : vehicle.bus_log())
        if (record.frame.id == 0x7E0)
            pcis.push_back(record.frame.data[0]);
    return pcis;
}

TEST_F(IsoApiOnSim, ATransferThatOutlastsItsTimeoutEndsThenAndGoesNoFurther)
{
    // A unit that paces the device by 127 ms between consecutive frames; N_Bs longer than the wait.
    unit->detach();
    unit = vz::sim::UdsControlUnit::attach(vehicle(), {.separation = 0x7F});
    ASSERT_EQ(set(N_BS_MAX, 5000), Result{});
    for (const bool paced : {true, false}) {
        SCOPED_TRACE(paced ? "paced by the unit's STmin" : "no flow control");
        if (!paced)
            unit->set_fault(UdsFault::no_flow_control);
        vehicle().clear_bus_log();
        EXPECT_EQ(write(std::vector<uint8_t>(20, 0x22), /*timeout=*/50),
                  (Result{ERR_TIMEOUT, "Only sent 0 of 1 messages"}));
        // The device stays usable, and the next request follows the given-up transfer's frames at once.
        ASSERT_EQ(write({0x3E, 0x00}), Result{});
        EXPECT_EQ(payload_of(next_message()), (std::vector<uint8_t>{0x7E, 0x00}));
        const std::vector<uint8_t> pcis = tester_pcis(vehicle());
        ASSERT_GE(pcis.size(), 2u);
        EXPECT_EQ(pcis.front(), 0x10);
        EXPECT_EQ(pcis.back(), 0x02);
        // At most the consecutive frame that the flow control lets go at once.
        EXPECT_LE(pcis.size(), paced ? 3u : 2u);
        EXPECT_EQ(std::count(pcis.begin(), pcis.end(), 0x22), 0);
    }
}

TEST_F(IsoApiOnSim, AFailedMessageEndsItsWriteOnTheBus)
{
    ASSERT_EQ(set(N_BS_MAX, 30), Result{});
    unit->set_fault(UdsFault::no_flow_control);
    PASSTHRU_MSG messages[2];
    for (uint8_t i = 0; i < 2; ++i) {
        messages[i] = can_msg(ISO15765, 0x7E0, {}, ISO15765_FRAME_PAD);
        for (int b = 0; b < 20; ++b)
            messages[i].Data[messages[i].DataSize++] = static_cast<uint8_t>(0x31 + i);
    }
    vehicle().clear_bus_log();
    uint32_t n = 2;
    EXPECT_EQ(result_of(pass_thru_write_msgs(channel_id, messages, &n, 1000)),
              (Result{ERR_TIMEOUT, "Only sent 0 of 2 messages"}));
    EXPECT_EQ(n, 0u);
    // The message after the failed one never went out: a retry of both duplicates nothing.
    ASSERT_EQ(write({0x3E, 0x00}), Result{});
    EXPECT_EQ(payload_of(next_message()), (std::vector<uint8_t>{0x7E, 0x00}));
    EXPECT_EQ(tester_pcis(vehicle()), (std::vector<uint8_t>{0x10, 0x02}));
}

TEST_F(IsoApiOnSim, WithMixedFormatsTheDevicesOwnFramesNeverComeBackAsReceived)
{
    for (const uint32_t format : {1u, 2u}) {
        SCOPED_TRACE(format);
        ASSERT_EQ(set(CAN_MIXED_FORMAT, format), Result{});
        ASSERT_EQ(start_filter(channel_id, PASS_FILTER, 0, 0), Result{});
        PASSTHRU_MSG messages[2] = {can_msg(ISO15765, 0x7E0, {0x3E, 0x00}, ISO15765_FRAME_PAD),
                                    can_msg(CAN, 0x123, {0x01, 0x02})};
        uint32_t n = 2;
        ASSERT_EQ(result_of(pass_thru_write_msgs(channel_id, messages, &n, 1000)), Result{});
        // What the channel received up to the unit's answer, and what came with it.
        std::vector<PASSTHRU_MSG> received;
        bool answered = false;
        for (;;) {
            PASSTHRU_MSG m{};
            uint32_t count = 1;
            if (pass_thru_read_msgs(channel_id, &m, &count, answered ? 0 : 1000) != STATUS_NOERROR || count == 0)
                break;
            received.push_back(m);
            answered = answered || (m.ProtocolID == ISO15765 &&
                                    (m.RxStatus & (TX_MSG_TYPE | TX_INDICATION | START_OF_MESSAGE)) == 0);
        }
        // Echoes and confirmations aside, only the unit's frames.
        for (const PASSTHRU_MSG& m : received) {
            if ((m.RxStatus & (TX_MSG_TYPE | TX_INDICATION)) == 0) {
                EXPECT_EQ(id_of(m), 0x7E8u) << "protocol " << m.ProtocolID << ", RxStatus " << m.RxStatus;
            }
        }
        EXPECT_TRUE(answered);
    }
}

// The bus times of the tester's consecutive frames since the log was cleared.
std::vector<std::chrono::steady_clock::time_point> tester_consecutive_frames(const vz::sim::SimVehicle& vehicle)
{
    std::vector<std::chrono::steady_clock::time_point> times;
    for (const auto& record : vehicle.bus_log())
        if (record.frame.id == 0x7E0 && (record.frame.data[0] >> 4) == 2)
            times.push_back(record.time);
    return times;
}

TEST_F(IsoApiOnSim, TheHostsBlockSizeAndSeparationTimeTakeThePlaceOfTheUnits)
{
    // 60 bytes: a first frame and eight consecutive frames; the unit asks for BS 0 and STmin 0.
    std::vector<uint8_t> request{0x22, 0xF1, 0x90};
    request.resize(60, 0x55);

    ASSERT_EQ(set(STMIN_TX, 3), Result{});
    vehicle().clear_bus_log();
    ASSERT_EQ(write(request), Result{});
    const auto times = tester_consecutive_frames(vehicle());
    ASSERT_EQ(times.size(), 8u);
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(3)) << i;

    // BS_TX 2: after two consecutive frames the device waits for a flow control that never comes.
    ASSERT_EQ(set(STMIN_TX, 0xFFFF), Result{});
    ASSERT_EQ(set(BS_TX, 2), Result{});
    ASSERT_EQ(set(N_BS_MAX, 30), Result{});
    vehicle().clear_bus_log();
    EXPECT_EQ(write(request), (Result{ERR_TIMEOUT, "Only sent 0 of 1 messages"}));
    EXPECT_EQ(tester_consecutive_frames(vehicle()).size(), 2u);
}

TEST_F(IsoApiOnSim, WithTheHostsBlockSizeTheDeviceFlowControlsALongAnswerToItsEnd)
{
    // 4003 bytes: a first frame of 6 and 571 consecutive frames, a flow control after the first frame
    // and after every second consecutive frame but the last.
    ASSERT_EQ(set(ISO15765_BS, 2), Result{});
    vehicle().clear_bus_log();
    ASSERT_EQ(write({0x22, 0xF1, 0xA0}), Result{});
    EXPECT_EQ(next_message().RxStatus, static_cast<uint32_t>(START_OF_MESSAGE));
    EXPECT_EQ(payload_of(next_message()).size(), 3u + vz::sim::uds_long_answer_size);
    size_t flow_controls = 0;
    for (const auto& record : vehicle().bus_log())
        if (record.frame.id == 0x7E0 && record.frame.data[0] == 0x30)
            ++flow_controls;
    EXPECT_EQ(flow_controls, 1u + 570u / 2);
}

TEST_F(IsoApiOnSim, TheUnitHonoursTheTestersSeparationTime)
{
    struct Case {
        uint32_t st_min;
        std::vector<uint8_t> request;
        std::chrono::microseconds gap;
    };
    const Case cases[] = {
        {0xF2, {0x22, 0xF1, 0xA0}, std::chrono::microseconds(200)},
        {5, {0x22, 0xF1, 0x90}, std::chrono::milliseconds(5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.st_min);
        ASSERT_EQ(set(ISO15765_STMIN, c.st_min), Result{});
        vehicle().clear_bus_log();
        ASSERT_EQ(write(c.request), Result{});
        EXPECT_EQ(next_message().RxStatus, static_cast<uint32_t>(START_OF_MESSAGE));
        EXPECT_GT(payload_of(next_message()).size(), 3u);
        // The gaps between the unit's consecutive frames on the simulator's clock.
        std::vector<std::chrono::steady_clock::time_point> times;
        for (const auto& record : vehicle().bus_log())
            if (record.frame.id == 0x7E8 && (record.frame.data[0] >> 4) == 2)
                times.push_back(record.time);
        ASSERT_GE(times.size(), 2u);
        for (size_t i = 1; i < times.size(); ++i)
            ASSERT_GE(times[i] - times[i - 1], c.gap) << i;
    }
}

// The separation time the library asks of the unit: 0 to 127 ms and F1 to F9 (100 to 900 us); the
// values between and after are refused (as a parameter the CAN half does not know either).
TEST_F(IsoApiOnSim, TheSeparationTimeTakesMillisecondsAndTheHundredsOfMicroseconds)
{
    struct Case {
        uint32_t st_min;
        bool accepted;
    };
    const Case cases[] = {{0, true},     {0x7F, true},  {0x80, false}, {0xF0, false},
                          {0xF1, true},  {0xF9, true},  {0xFA, false}, {0xFF, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.st_min);
        const Result result = set(ISO15765_STMIN, c.st_min);
        if (c.accepted)
            EXPECT_EQ(result, Result{});
        else
            EXPECT_EQ(result.code, static_cast<uint32_t>(ERR_NOT_SUPPORTED)) << result.text;
    }
}

// What a host reads of a channel it has not configured: the transport's values as the device starts
// them, which also time its waits for flow control and consecutive frames.
TEST_F(IsoApiOnSim, AFreshChannelReadsTheDevicesStartingValues)
{
    SCONFIG items[] = {{ISO15765_BS, 7},      {ISO15765_STMIN, 7}, {BS_TX, 7},    {STMIN_TX, 7},
                       {ISO15765_WFT_MAX, 7}, {N_BR_MIN, 7},       {N_AS_MAX, 7}, {N_AR_MAX, 7},
                       {N_BS_MAX, 7},         {N_CR_MAX, 7},       {N_CS_MIN, 7}, {ISO15765_PAD_VALUE, 7}};
    const uint32_t expected[] = {0, 0, 0xFFFF, 0xFFFF, 0, 0, 1000, 1000, 1000, 1000, 0, 0};
    static_assert(std::size(items) == std::size(expected));
    SCONFIG_LIST list{.NumOfParams = static_cast<uint32_t>(std::size(items)), .ConfigPtr = items};
    ASSERT_EQ(result_of(pass_thru_ioctl(channel_id, GET_CONFIG, &list, nullptr)), Result{});
    for (size_t i = 0; i < std::size(items); ++i)
        EXPECT_EQ(items[i].Value, expected[i]) << "parameter " << items[i].Parameter;
}

} // namespace
} // namespace api_test
