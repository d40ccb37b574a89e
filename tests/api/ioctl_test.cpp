// PassThruIoctl against the simulated device: every IoctlID's checks in their order, its work, and what
// it writes back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "can_api_on_sim.h"
#include "passthru/api/ioctl_values.h"
#include "passthru/channels/channel_base.h"

namespace {

using namespace api_test;

constexpr uint32_t read_can_stats_ioctl = 0x20000004;
const Result no_pins{ERR_PIN_INVALID, "Need to set J1962_PINS first"};

Result null_param(const std::string& name) { return {ERR_NULL_PARAMETER, "Parameter " + name + " cannot be NULL"}; }
Result must_be_null(const std::string& name) { return {ERR_FAILED, "Parameter " + name + " must be NULL"}; }

class Ioctl : public CanApiOnSim {
protected:
    Result ioctl(uint32_t handle, uint32_t id, void* input, void* output)
    {
        return result_of(pass_thru_ioctl(handle, id, input, output));
    }
    // A CAN_PS channel without pins, with its device.
    uint32_t unpinned_can_ps(uint32_t& device_id)
    {
        device_id = open_device();
        uint32_t channel_id = 0;
        EXPECT_EQ(connect(device_id, CAN_PS, channel_id), Result{});
        return channel_id;
    }
    vz::sim::FirmwareModel& model() { return devices[0].model(); }
};

TEST(RoundTo100mv, HalfUpAndSaturatingAtTheTop)
{
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 0}, {49, 0}, {50, 100}, {3449, 3400}, {3450, 3500}, {12049, 12000}, {12050, 12100},
        {4294967249u, 4294967200u}, {4294967250u, 4294967200u}, {4294967295u, 4294967200u},
    };
    for (const auto& [reading, rounded] : cases)
        EXPECT_EQ(round_to_100mv(reading), rounded) << reading;
}

TEST_F(Ioctl, VoltageReadsAreRoundedFromTheirDeviceValues)
{
    const uint32_t device_id = open_device();
    struct Case {
        uint32_t ioctl_id;
        uint32_t value_id;
        uint32_t reading;
        uint32_t expected;
    };
    const Case cases[] = {
        {READ_VBATT, 3, 12049, 12000},
        {READ_VBATT, 3, 12050, 12100},
        {READ_VBATT, 3, 0xFFFFFFFF, 4294967200u},
        {READ_PROG_VOLTAGE, 2, 18049, 18000},
        {READ_V_J1962PIN1, 70, 11950, 12000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reading);
        model().set_value(0, c.value_id, c.reading);
        uint32_t out = untouched;
        EXPECT_EQ(ioctl(device_id, c.ioctl_id, nullptr, &out), Result{});
        EXPECT_EQ(out, c.expected);
    }
}

TEST_F(Ioctl, DeviceReadRefusalsInTheirOrder)
{
    const uint32_t device_id = open_device();
    uint32_t out = untouched, in = 0;
    const uint32_t device_reads[] = {READ_VBATT,       READ_PROG_VOLTAGE, READ_V_J1962PIN1, VZ_READ_TIMESTAMP,
                                     VZ_READ_CABLE_ID, VZ_READ_VPPRAW,    VZ_READ_V_VEHICLE, VZ_READ_BROWNOUT,
                                     0x10106u,         VZ_BT_FIRMREV,     VZ_BT_INFO};
    for (uint32_t id : device_reads) {
        SCOPED_TRACE(id);
        EXPECT_EQ(ioctl(99, id, &in, nullptr), (Result{ERR_INVALID_DEVICE_ID, "DeviceID 99 is invalid"}));
        EXPECT_EQ(ioctl(device_id, id, &in, nullptr), must_be_null("pInput"));
        EXPECT_EQ(ioctl(device_id, id, nullptr, nullptr), null_param("pOutput"));
    }
    EXPECT_EQ(out, untouched);
    devices[0].device->unplug();
    EXPECT_EQ(ioctl(device_id, READ_VBATT, nullptr, &out).code, ERR_DEVICE_NOT_CONNECTED);
}

TEST_F(Ioctl, MakerReadsHandOutTheirDeviceValuesAsTheyAre)
{
    const uint32_t device_id = open_device();
    const std::pair<uint32_t, uint32_t> reads[] = {
        {VZ_READ_TIMESTAMP, 55}, {VZ_READ_CABLE_ID, 41}, {VZ_READ_VPPRAW, 46}, {VZ_READ_V_VEHICLE, 50},
        {VZ_READ_BROWNOUT, 47},  {0x10106, 56},         {VZ_BT_FIRMREV, 57},
    };
    uint32_t reading = 0x1234567;
    for (const auto& [ioctl_id, value_id] : reads) {
        SCOPED_TRACE(ioctl_id);
        model().set_value(0, value_id, ++reading);
        uint32_t out = untouched;
        EXPECT_EQ(ioctl(device_id, ioctl_id, nullptr, &out), Result{});
        EXPECT_EQ(out, reading);
    }
}

TEST_F(Ioctl, BluetoothInfoNeedsItsBufferAndNeverWritesPastIt)
{
    const uint32_t device_id = open_device();
    model().set_string(0, 4, "BT module 4.2 QZ7");
    uint8_t bytes[24];
    SBYTE_ARRAY out{.NumOfBytes = 0, .BytePtr = bytes};
    EXPECT_EQ(ioctl(device_id, VZ_BT_INFO, nullptr, &out),
              (Result{ERR_INVALID_IOCTL_VALUE, "SBYTE_ARRAY NumOfByte must be greater than zero"}));
    out = {.NumOfBytes = 10, .BytePtr = nullptr};
    EXPECT_EQ(ioctl(device_id, VZ_BT_INFO, nullptr, &out), null_param("psbArrayOut->BytePtr"));

    struct Case {
        uint32_t size;
        std::string expected;
    };
    for (const Case& c : {Case{24, "BT module 4.2 QZ7"}, Case{18, "BT module 4.2 QZ7"}, Case{6, "BT mo"},
                          Case{1, ""}}) {
        SCOPED_TRACE(c.size);
        std::memset(bytes, 'x', sizeof bytes);
        out = {.NumOfBytes = c.size, .BytePtr = bytes};
        EXPECT_EQ(ioctl(device_id, VZ_BT_INFO, nullptr, &out), Result{});
        EXPECT_EQ(out.NumOfBytes, c.size);
        EXPECT_EQ(reinterpret_cast<const char*>(bytes), c.expected);
        for (uint32_t i = c.size; i < sizeof bytes; ++i)
            EXPECT_EQ(bytes[i], 'x') << i;
    }
}

TEST_F(Ioctl, ConfigListChecksInTheirOrder)
{
    const uint32_t channel_id = connected_can();
    SCONFIG items[51] = {};
    for (SCONFIG& item : items)
        item.Parameter = DATA_RATE;
    SCONFIG_LIST list{.NumOfParams = 1, .ConfigPtr = items};
    SCONFIG_LIST no_items{.NumOfParams = 1, .ConfigPtr = nullptr};
    uint32_t stray = 0;
    const auto unreasonable = [&](uint32_t count) {
        return Result{ERR_FAILED, device_test::narrow(wfmt(L"Value NumOfParams (%ld) is unresonable. Is pInput "
                                                           L"(0x%p) a bogus pointer?",
                                                           count, static_cast<void*>(&list)))
                                      .substr(0, 79)};
    };
    for (uint32_t id : {GET_CONFIG, SET_CONFIG}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(ioctl(77, id, &list, nullptr), (Result{ERR_INVALID_CHANNEL_ID, "ChannelID 77 is invalid"}));
        EXPECT_EQ(ioctl(channel_id, id, nullptr, nullptr), null_param("pInput"));
        EXPECT_EQ(ioctl(channel_id, id, &no_items, nullptr), null_param("((SCONFIG_LIST*)pInput)->ConfigPtr"));
        list.NumOfParams = 0;
        EXPECT_EQ(ioctl(channel_id, id, &list, nullptr).code, ERR_FAILED);
        list.NumOfParams = 51;
        EXPECT_EQ(ioctl(channel_id, id, &list, nullptr).code, ERR_FAILED);
        list.NumOfParams = 1;
        EXPECT_EQ(ioctl(channel_id, id, &list, &stray), must_be_null("pOutput"));
    }
    list.NumOfParams = 0;
    const Result zero = ioctl(channel_id, GET_CONFIG, &list, nullptr);
    EXPECT_EQ(zero.text.substr(0, 30), unreasonable(0).text.substr(0, 30));
    list.NumOfParams = 50;
    for (SCONFIG& item : items)
        item.Value = untouched;
    EXPECT_EQ(ioctl(channel_id, GET_CONFIG, &list, nullptr), Result{});
    EXPECT_EQ(items[0].Value, 500000u);
    EXPECT_EQ(items[49].Value, 500000u);
    EXPECT_EQ(items[50].Value, untouched);
}

TEST_F(Ioctl, ConfigItemsAreTakenOneByOneAndThePinsComeFirst)
{
    uint32_t device_id = 0;
    const uint32_t ps_id = unpinned_can_ps(device_id);
    SCONFIG rate_then_pins[] = {{DATA_RATE, 500000}, {J1962_PINS, 0x060E}};
    SCONFIG_LIST list{.NumOfParams = 2, .ConfigPtr = rate_then_pins};
    EXPECT_EQ(ioctl(ps_id, SET_CONFIG, &list, nullptr), no_pins);
    EXPECT_EQ(ioctl(ps_id, GET_CONFIG, &list, nullptr), no_pins);
    SCONFIG pins_only[] = {{J1962_PINS, untouched}};
    SCONFIG_LIST pins_list{.NumOfParams = 1, .ConfigPtr = pins_only};
    EXPECT_EQ(ioctl(ps_id, GET_CONFIG, &pins_list, nullptr), Result{});
    EXPECT_EQ(pins_only[0].Value, 0u);

    SCONFIG pins_then_rate[] = {{J1962_PINS, 0x060E}, {DATA_RATE, 500000}, {LOOPBACK, 1}};
    list = {.NumOfParams = 3, .ConfigPtr = pins_then_rate};
    EXPECT_EQ(ioctl(ps_id, SET_CONFIG, &list, nullptr), Result{});
    EXPECT_EQ(ioctl(ps_id, GET_CONFIG, &pins_list, nullptr), Result{});
    EXPECT_EQ(pins_only[0].Value, 0x060Eu);

    // An item that fails ends the list; the ones before it stay applied, and stay written.
    SCONFIG loopback_off_then_bad[] = {{LOOPBACK, 0}, {LOOPBACK, 7}, {LOOPBACK, 1}};
    list = {.NumOfParams = 3, .ConfigPtr = loopback_off_then_bad};
    EXPECT_EQ(ioctl(ps_id, SET_CONFIG, &list, nullptr).code, ERR_INVALID_IOCTL_VALUE);
    SCONFIG read_back[] = {{LOOPBACK, untouched}, {0x7777, untouched}, {LOOPBACK, untouched}};
    list = {.NumOfParams = 3, .ConfigPtr = read_back};
    EXPECT_NE(ioctl(ps_id, GET_CONFIG, &list, nullptr).code, STATUS_NOERROR);
    EXPECT_EQ(read_back[0].Value, 0u);
    EXPECT_EQ(read_back[2].Value, untouched);
}

TEST_F(Ioctl, ClearsEmptyTheirQueueOrTable)
{
    const uint32_t channel_id = connected_can();
    ASSERT_EQ(pass_only(channel_id, 0x7E8), Result{});
    vehicle().transmit(vz::sim::can6_14, can_frame(0x7E8, {0x02, 0x41, 0x00}));
    auto& channel = *find_channel(channel_id);
    // The reader thread fills the queue: its size is read under the queue's lock.
    const auto queued = [&] {
        BufferLockGuard guard(channel.messageBuf);
        return channel.messageBuf.bytes_used();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (queued() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_NE(queued(), 0u);
    EXPECT_EQ(ioctl(channel_id, CLEAR_RX_BUFFER, nullptr, nullptr), Result{});
    PASSTHRU_MSG message{};
    uint32_t count = 1;
    EXPECT_EQ(pass_thru_read_msgs(channel_id, &message, &count, 0), ERR_BUFFER_EMPTY);

    PASSTHRU_MSG periodic = can_msg(CAN, 0x7DF, {0x02, 0x3E, 0x80});
    uint32_t msg_id = 0;
    ASSERT_EQ(result_of(pass_thru_start_periodic_msg(channel_id, &periodic, &msg_id, 1000)), Result{});
    const cValdraAddress at{1, 5};
    ASSERT_EQ(model().channel(at)->periodic.size(), 1u);
    EXPECT_EQ(ioctl(channel_id, CLEAR_PERIODIC_MSGS, nullptr, nullptr), Result{});
    EXPECT_EQ(model().channel(at)->periodic.size(), 0u);
    EXPECT_EQ(result_of(pass_thru_stop_periodic_msg(channel_id, msg_id)).code, ERR_INVALID_MSG_ID);

    EXPECT_EQ(ioctl(channel_id, CLEAR_MSG_FILTERS, nullptr, nullptr), Result{});
    vehicle().transmit(vz::sim::can6_14, can_frame(0x7E8, {0x02, 0x41, 0x00}));
    EXPECT_EQ(ioctl(channel_id, CLEAR_TX_BUFFER, nullptr, nullptr), Result{});
    count = 1;
    EXPECT_EQ(pass_thru_read_msgs(channel_id, &message, &count, 50), ERR_BUFFER_EMPTY);
}

TEST_F(Ioctl, ClearRefusalsInTheirOrder)
{
    uint32_t device_id = 0;
    const uint32_t ps_id = unpinned_can_ps(device_id);
    uint32_t channel_id = 0;
    ASSERT_EQ(connect(device_id, CAN, channel_id), Result{});
    uint32_t stray = 0;
    for (uint32_t id : {CLEAR_TX_BUFFER, CLEAR_RX_BUFFER, CLEAR_PERIODIC_MSGS, CLEAR_MSG_FILTERS}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(ioctl(77, id, nullptr, nullptr), (Result{ERR_INVALID_CHANNEL_ID, "ChannelID 77 is invalid"}));
        EXPECT_EQ(ioctl(ps_id, id, &stray, nullptr), no_pins);
        EXPECT_EQ(ioctl(channel_id, id, &stray, nullptr), must_be_null("pInput"));
        EXPECT_EQ(ioctl(channel_id, id, nullptr, &stray), must_be_null("pOutput"));
    }
}

TEST_F(Ioctl, IoctlIdsOfOtherBusesAreRefusedWithTheirBus)
{
    uint32_t device_id = 0;
    const uint32_t ps_id = unpinned_can_ps(device_id);
    uint32_t channel_id = 0;
    ASSERT_EQ(connect(device_id, CAN, channel_id), Result{});
    struct Case {
        uint32_t id;
        bool needs_pins;
        const char* text;
    };
    const Case cases[] = {
        {CLEAR_FUNCT_MSG_LOOKUP_TABLE, true, "This IoctlID is only valid for J1850PWM"},
        {ADD_TO_FUNCT_MSG_LOOKUP_TABLE, true, "This IoctlID is only valid for J1850PWM"},
        {DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE, true, "This IoctlID is only valid for J1850PWM"},
        {SW_CAN_HS, false, "This IoctlID is only valid for SingleWire CAN"},
        {SW_CAN_NS, false, "This IoctlID is only valid for SingleWire CAN"},
        {BECOME_MASTER, false, "This IoctlID is only valid for GM UART"},
        {PROTECT_J1939_ADDR, false, "This IoctlID is only valid for J1939"},
        {REQUEST_CONNECTION, false, "This IoctlID is only valid for TP 2.0 or TP 1.6"},
        {TEARDOWN_CONNECTION, false, "This IoctlID is only valid for TP 2.0 or TP 1.6"},
        {FIVE_BAUD_INIT, true, "This IoctlID is only valid for K-line channels"},
        {FAST_INIT, true, "This IoctlID is only valid for K-line channels"},
    };
    uint8_t address = 0x33, keys[2] = {};
    SBYTE_ARRAY in{.NumOfBytes = 1, .BytePtr = &address}, out{.NumOfBytes = 2, .BytePtr = keys};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const Result refused{ERR_INVALID_IOCTL_ID, c.text};
        EXPECT_EQ(ioctl(77, c.id, &in, &out), (Result{ERR_INVALID_CHANNEL_ID, "ChannelID 77 is invalid"}));
        EXPECT_EQ(ioctl(ps_id, c.id, &in, &out), c.needs_pins ? no_pins : refused);
        EXPECT_EQ(ioctl(channel_id, c.id, &in, &out), refused);
    }
    EXPECT_EQ(ioctl(channel_id, FAST_INIT, nullptr, nullptr),
              (Result{ERR_INVALID_IOCTL_ID, "This IoctlID is only valid for K-line channels"}));
}

TEST_F(Ioctl, FiveBaudInitChecksItsArraysBeforeTheChannelClass)
{
    const uint32_t channel_id = connected_can();
    uint8_t address[2] = {0x33, 0}, keys[2] = {};
    SBYTE_ARRAY in{.NumOfBytes = 1, .BytePtr = address}, out{.NumOfBytes = 2, .BytePtr = keys};
    SBYTE_ARRAY in_no_bytes{.NumOfBytes = 1, .BytePtr = nullptr}, out_no_bytes{.NumOfBytes = 2, .BytePtr = nullptr};
    SBYTE_ARRAY in_two{.NumOfBytes = 2, .BytePtr = address};
    EXPECT_EQ(ioctl(channel_id, FIVE_BAUD_INIT, nullptr, &out), null_param("pInput"));
    EXPECT_EQ(ioctl(channel_id, FIVE_BAUD_INIT, &in_no_bytes, &out), null_param("psbArrayIn->BytePtr"));
    EXPECT_EQ(ioctl(channel_id, FIVE_BAUD_INIT, &in, nullptr), null_param("pOutput"));
    EXPECT_EQ(ioctl(channel_id, FIVE_BAUD_INIT, &in, &out_no_bytes), null_param("psbArrayOut->BytePtr"));
    EXPECT_EQ(ioctl(channel_id, FIVE_BAUD_INIT, &in_two, &out),
              (Result{ERR_INVALID_IOCTL_VALUE, "pInput->NumOfBytes must be equal to 1"}));
}

TEST_F(Ioctl, RepeatMessagesOnlyOnKLineProtocols)
{
    const uint32_t channel_id = connected_can();
    REPEAT_MSG_SETUP setup{};
    setup.TimeInterval = 4;
    uint32_t id = untouched, stray = 0;
    EXPECT_EQ(ioctl(channel_id, START_REPEAT_MESSAGE, &setup, &id),
              (Result{ERR_NOT_SUPPORTED, "This IoctlID is only implemented for Honda DiagH, ISO9141 and ISO14230"}));
    EXPECT_EQ(id, untouched);
    EXPECT_EQ(ioctl(channel_id, QUERY_REPEAT_MESSAGE, nullptr, &id), null_param("pInput"));
    EXPECT_EQ(ioctl(channel_id, QUERY_REPEAT_MESSAGE, &stray, nullptr), null_param("pOutput"));
    EXPECT_EQ(ioctl(channel_id, STOP_REPEAT_MESSAGE, nullptr, nullptr), null_param("pInput"));
    EXPECT_EQ(ioctl(channel_id, STOP_REPEAT_MESSAGE, &stray, &id), must_be_null("pOutput"));
}

TEST_F(Ioctl, DeviceConfigReadsAndWritesTheNonVolatileStore)
{
    const uint32_t device_id = open_device();
    SCONFIG items[] = {{NON_VOLATILE_STORE_1, 0x12345678}, {NON_VOLATILE_STORE_10, 0xCAFE}};
    SCONFIG_LIST list{.NumOfParams = 2, .ConfigPtr = items};
    EXPECT_EQ(ioctl(device_id, SET_DEVICE_CONFIG, &list, nullptr), Result{});
    SCONFIG read_back[] = {{NON_VOLATILE_STORE_1, 0}, {NON_VOLATILE_STORE_10, 0}, {DATA_RATE, untouched}};
    list = {.NumOfParams = 3, .ConfigPtr = read_back};
    EXPECT_EQ(ioctl(device_id, GET_DEVICE_CONFIG, &list, nullptr).code, ERR_INVALID_IOCTL_PARAM_ID);
    EXPECT_EQ(read_back[0].Value, 0x12345678u);
    EXPECT_EQ(read_back[1].Value, 0xCAFEu);
    EXPECT_EQ(read_back[2].Value, untouched);
    EXPECT_EQ(ioctl(99, GET_DEVICE_CONFIG, &list, nullptr), (Result{ERR_INVALID_DEVICE_ID, "DeviceID 99 is invalid"}));
    EXPECT_EQ(ioctl(device_id, GET_DEVICE_CONFIG, nullptr, nullptr), null_param("pInput"));
}

TEST_F(Ioctl, CanStatisticsNeedACanChannelAndAnOutput)
{
    const uint32_t channel_id = connected_can();
    uint8_t stats[32];
    std::memset(stats, 0xEE, sizeof stats);
    uint32_t stray = 0;
    EXPECT_EQ(ioctl(channel_id, read_can_stats_ioctl, &stray, stats), must_be_null("pInput"));
    EXPECT_EQ(ioctl(channel_id, read_can_stats_ioctl, nullptr, nullptr), null_param("pOutput"));
    EXPECT_EQ(ioctl(77, read_can_stats_ioctl, nullptr, stats),
              (Result{ERR_INVALID_CHANNEL_ID, "ChannelID 77 is invalid"}));
    EXPECT_EQ(ioctl(channel_id, read_can_stats_ioctl, nullptr, stats), Result{});
}

TEST_F(Ioctl, AnIso15765ChannelReadsItsStatisticsThroughItsIsoHalf)
{
    const uint32_t device_id = open_device();
    uint32_t channel_id = 0;
    ASSERT_EQ(connect(device_id, ISO15765, channel_id, 0), Result{});
    devices[0].device->clear_frames_received();
    uint8_t stats[32];
    EXPECT_EQ(ioctl(channel_id, read_can_stats_ioctl, nullptr, stats), Result{});
    bool asked_iso_half = false;
    for (const auto& frame : devices[0].device->frames_received()) {
        const wire::cWireHeader header = wire::cWireHeader::read(frame.data());
        if (header.command == wire::cIoctl)
            asked_iso_half = header.destination.resource == 0x06;
    }
    EXPECT_TRUE(asked_iso_half);
}

TEST_F(Ioctl, AnUnservedIoctlIdIsRefusedBeforeItsHandle)
{
    const uint32_t channel_id = connected_can();
    struct Case {
        uint32_t id;
        const char* text;
    };
    for (const Case& c : {Case{6, "IoctlID 6:?ioctl? unrecognized"},
                          Case{SET_POLL_RESPONSE, "IoctlID 32770:SET_POLL_RESPONSE unrecognized"},
                          Case{0x10101, "IoctlID 65793:?vendor? unrecognized"}}) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(ioctl(channel_id, c.id, nullptr, nullptr), (Result{ERR_INVALID_IOCTL_ID, c.text}));
        EXPECT_EQ(ioctl(77, c.id, nullptr, nullptr), (Result{ERR_INVALID_IOCTL_ID, c.text}));
    }
}

} // namespace
