// PassThruIoctl against the simulated device: every IoctlID's checks in their order, its work, and what
// it writes back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "can_api_on_sim.h"
#include "passthru/api/ioctl_values.h"
#include "passthru/channels/channel_normal.h"
#include "passthru/channels/iso_channel.h"
#include "sim/device_frames.h"
#include "sim/serial_units.h"

namespace {

using namespace api_test;

// The IoctlID of the CAN statistics read, given as a number. The tests below use it on CAN,
// CAN_PS, J1850VPW and ISO15765 channels.
constexpr uint32_t read_can_stats_ioctl = 0x20000004;
// The refusal a pin-selectable channel gives until its J1962_PINS is set.
const Result no_pins{ERR_PIN_INVALID, "Need to set J1962_PINS first"};

// null_param is the refusal for a pointer the IoctlID needs but was given as NULL. must_be_null is
// the refusal for a pointer the IoctlID does not use but was given anyway.
Result null_param(const std::string& name) { return {ERR_NULL_PARAMETER, "Parameter " + name + " cannot be NULL"}; }
Result must_be_null(const std::string& name) { return {ERR_FAILED, "Parameter " + name + " must be NULL"}; }

class Ioctl : public CanApiOnSim {
protected:
    // Turns the status into a Result, so each comparison covers both the code and the last-error
    // text.
    Result ioctl(uint32_t handle, uint32_t id, void* input, void* output)
    {
        return result_of(pass_thru_ioctl(handle, id, input, output));
    }
    // A CAN_PS channel without pins, with its device.
    uint32_t unpinned_can_ps(uint32_t& device_id)
    {
        // Uses EXPECT rather than ASSERT because gtest's ASSERT macros cannot be used in a
        // function that returns a value.
        device_id = open_device();
        uint32_t channel_id = 0;
        EXPECT_EQ(connect(device_id, CAN_PS, channel_id), Result{});
        return channel_id;
    }
    // The firmware model of the first simulated device. Values set here are what the device
    // reports, and its channels show what the DLL stored in them.
    vz::sim::FirmwareModel& model() { return devices[0].model(); }

    // A serial channel at 10400 baud on a newly opened device, its pins set when it has none of its own.
    uint32_t serial_channel(uint32_t protocol, uint32_t pins = 0)
    {
        const uint32_t device_id = open_device();
        uint32_t channel_id = 0;
        EXPECT_EQ(connect(device_id, protocol, channel_id, 0, 10400), Result{});
        if (pins != 0) {
            SCONFIG item{J1962_PINS, pins};
            SCONFIG_LIST list{.NumOfParams = 1, .ConfigPtr = &item};
            EXPECT_EQ(ioctl(channel_id, SET_CONFIG, &list, nullptr), Result{});
        }
        return channel_id;
    }
    cValdraAddress address_of(uint32_t channel_id)
    {
        // The dynamic_cast to a reference throws std::bad_cast if the channel is not a
        // cPassThruChannelNormal, so the caller fails loudly rather than reading a wrong address.
        return dynamic_cast<cPassThruChannelNormal&>(*find_channel(channel_id)).address;
    }
    // The cIoctl requests the device received since the last call.
    std::vector<vz::sim::Frame> ioctl_requests()
    {
        std::vector<vz::sim::Frame> found;
        for (const auto& frame : devices[0].device->frames_received())
            if (wire::cWireHeader::read(frame.data()).command == wire::cIoctl)
                found.push_back(frame);
        devices[0].device->clear_frames_received();
        return found;
    }
};

// The control unit on the K-line that answers the initialisations. The simulated device answers them
// as the unit of the device channel's resource, so there is nothing to place yet; once units sit on
// the vehicle's K-line network, this is the one step that puts the unit there.
struct KlineUnit {
    uint8_t address;
    std::vector<uint8_t> key_bytes;
    std::shared_ptr<vz::sim::AttachedSerialUnit> attached;
};

// The unit of the channel's protocol on kline7, where the channels of these tests sit.
KlineUnit place_kline_unit(vz::sim::SimVehicle& vehicle, uint32_t protocol)
{
    using vz::sim::SerialUnitKind;
    // Both ISO 9141 protocols get the iso9141 unit and UART_ECHO_BYTE_PS gets the echo-byte unit.
    // Every other protocol, J1850VPW included, falls through to the iso14230 unit.
    const bool iso9141 = protocol == ISO9141 || protocol == ISO9141_PS;
    const SerialUnitKind kind = iso9141                         ? SerialUnitKind::iso9141
                                : protocol == UART_ECHO_BYTE_PS ? SerialUnitKind::echo_byte
                                                                : SerialUnitKind::iso14230;
    // The key bytes are the ones the tests expect back from a five-baud initialisation of that
    // unit kind. The address is the one the tests send to that unit.
    return {.address = 0x33,
            .key_bytes = iso9141 ? std::vector<uint8_t>{0x08, 0x08} : std::vector<uint8_t>{0x8F, 0xE9},
            .attached = std::make_shared<vz::sim::AttachedSerialUnit>(vehicle, kind, vz::sim::kline7)};
}

// The ISO 14230 StartCommunication request and the unit's answer.
const std::vector<uint8_t> start_communication{0xC1, 0x33, 0xF1, 0x81};
const std::vector<uint8_t> start_communication_answer{0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F};

// J1962_PINS values for the K-line _PS channels. pins_7_15 goes to ISO9141_PS and pin_7 to the
// single-pin protocols.
constexpr uint32_t pins_7_15 = 0x070F, pin_7 = 0x0700;

PASSTHRU_MSG serial_msg(uint32_t protocol, const std::vector<uint8_t>& data)
{
    // Starts from a zeroed message, so the flags and timestamp are 0. The data is copied without a
    // size check, so callers keep it within Data.
    PASSTHRU_MSG m{};
    m.ProtocolID = protocol;
    std::copy(data.begin(), data.end(), m.Data);
    m.DataSize = static_cast<uint32_t>(data.size());
    return m;
}

// Copies only the first DataSize bytes, so bytes left over from earlier use of Data do not affect
// the comparison.
std::vector<uint8_t> data_of(const PASSTHRU_MSG& m) { return {m.Data, m.Data + m.DataSize}; }

// A repeat setup whose pattern no answer of the units matches, so the repeat keeps running.
REPEAT_MSG_SETUP repeat_setup(uint32_t protocol, uint32_t interval)
{
    REPEAT_MSG_SETUP setup{};
    // The interval is taken as given, so tests can pass ones outside the accepted range, such as 4
    // or 65536.
    setup.TimeInterval = interval;
    const bool keyword = protocol == ISO14230 || protocol == ISO14230_PS;
    // Only the first message depends on whether the protocol is a keyword one. The other two are
    // fixed byte runs.
    setup.RepeatMsgData[0] = serial_msg(protocol, keyword ? std::vector<uint8_t>{0xC2, 0x33, 0xF1, 0x01, 0x00}
                                                          : std::vector<uint8_t>{0x68, 0x6A, 0xF1, 0x01, 0x00});
    setup.RepeatMsgData[1] = serial_msg(protocol, {0xFF, 0xFF, 0xFF, 0xFF});
    setup.RepeatMsgData[2] = serial_msg(protocol, {0x99, 0x99, 0x99, 0x99});
    return setup;
}

// Half-up rounding to a multiple of 100: 49 goes to 0, 50 to 100, 3449 to 3400 and 3450 to 3500.
// At the top, 4294967250 would round to 4294967300, which is past the uint32 maximum of
// 4294967295, so it stays at 4294967200, the largest multiple of 100 that fits.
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
    // Each row names the device value id its read comes from. For example, 11950 on value 70
    // rounds up to 12000 for READ_V_J1962PIN1, and 0xFFFFFFFF saturates at 4294967200.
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
        // untouched marks the output, so a read that wrote nothing would show.
        uint32_t out = untouched;
        EXPECT_EQ(ioctl(device_id, c.ioctl_id, nullptr, &out), Result{});
        EXPECT_EQ(out, c.expected);
    }
}

TEST_F(Ioctl, DeviceReadRefusalsInTheirOrder)
{
    const uint32_t device_id = open_device();
    uint32_t out = untouched, in = 0;
    // The device reads, including the unnamed 0x10106, all share the same refusals. The device id
    // comes first, then a pInput that must be NULL, then a NULL pOutput. Since every call is
    // refused, out is never written.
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
    // Once the device is unplugged, a read that passes every pointer check fails as not connected.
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
    // The reading grows by one on each row, so a read served from another row's value id would
    // hand out the wrong number. The values come back unrounded.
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
    // A zero NumOfBytes is refused before the NULL BytePtr, and both before anything is read.
    EXPECT_EQ(ioctl(device_id, VZ_BT_INFO, nullptr, &out),
              (Result{ERR_INVALID_IOCTL_VALUE, "SBYTE_ARRAY NumOfByte must be greater than zero"}));
    out = {.NumOfBytes = 10, .BytePtr = nullptr};
    EXPECT_EQ(ioctl(device_id, VZ_BT_INFO, nullptr, &out), null_param("psbArrayOut->BytePtr"));

    struct Case {
        uint32_t size;
        std::string expected;
    };
    // The text is cut to NumOfBytes - 1 characters plus a terminator. The 17-character text fits
    // in 18 bytes, 6 bytes give "BT mo", and 1 byte gives only the terminator. NumOfBytes comes
    // back unchanged and the bytes past it stay 'x'.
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

// The two string reads of the ioctls (the serial number's string 0, the Bluetooth text's string 4)
// fail as their transaction does: the device's refusals and its silence.
TEST_F(Ioctl, StringReadsFailAsTheirTransaction)
{
    struct Reply {
        const char* name;
        vz::sim::ScriptedReply reply;
        Result expected;
    };
    // Device status 1 maps to ERR_NOT_SUPPORTED, any other non-zero status to ERR_FAILED, and
    // silence to not connected. Silence comes last because it loses the device.
    const Reply replies[] = {
        {"not supported", vz::sim::ScriptedReply{.status = 1, .text = "no string"},
         {ERR_NOT_SUPPORTED, "Firmware error 1:eNotSupported"}},
        {"another status", vz::sim::ScriptedReply{.status = 7, .text = "broken"},
         {ERR_FAILED, "Firmware error 7:eFailed"}},
        {"silence", vz::sim::ScriptedReply{.silent = true},
         {ERR_DEVICE_NOT_CONNECTED, "Device not connected or connection broken"}},
    };
    SPARAM serial{.Parameter = SERIAL_NUMBER, .Value = untouched, .Supported = untouched};
    SPARAM_LIST params{.NumOfParams = 1, .ParamPtr = &serial};
    uint8_t bytes[8] = {0xEE};
    SBYTE_ARRAY text{.NumOfBytes = sizeof bytes, .BytePtr = bytes};
    struct Read {
        uint32_t ioctl_id;
        void* output;
    };
    // Saved so that each read can restore the normal transaction bound after the shortened one.
    const uint32_t transaction_ms = timing().transaction_ms;
    for (const Read& read : {Read{GET_DEVICE_INFO, &params}, Read{VZ_BT_INFO, &text}}) {
        SCOPED_TRACE(read.ioctl_id);
        // A silent device is lost: each read opens the device anew.
        timing().transaction_ms = transaction_ms;
        const uint32_t device_id = open_device();
        for (const Reply& r : replies) {
            SCOPED_TRACE(r.name);
            // The short bound only where the silence is awaited.
            timing().transaction_ms = r.reply.silent ? 100 : transaction_ms;
            devices[0].script().next(wire::cGetString, r.reply);
            const Result got = ioctl(device_id, read.ioctl_id, nullptr, read.output);
            EXPECT_EQ(got.code, r.expected.code);
            // A prefix match, since the last-error text may go on past the expected words.
            EXPECT_EQ(got.text.rfind(r.expected.text, 0), 0u) << got.text;
        }
        // A failing transaction writes none of its outputs: the SPARAM's fields and the first text
        // byte keep their starting values.
        EXPECT_EQ(serial.Value, untouched);
        EXPECT_EQ(serial.Supported, untouched);
        EXPECT_EQ(bytes[0], 0xEE);
        pass_thru_close(device_id);
    }
}

TEST_F(Ioctl, ConfigListChecksInTheirOrder)
{
    const uint32_t channel_id = connected_can();
    // 51 items, one more than the accepted 50, all naming DATA_RATE, so any count the check lets
    // through reads the same parameter.
    SCONFIG items[51] = {};
    for (SCONFIG& item : items)
        item.Parameter = DATA_RATE;
    SCONFIG_LIST list{.NumOfParams = 1, .ConfigPtr = items};
    SCONFIG_LIST no_items{.NumOfParams = 1, .ConfigPtr = nullptr};
    uint32_t stray = 0;
    // The expected text is built with the same format, narrowed and cut at 79 characters. Only its
    // first 30 characters are compared: for a count of 0 they cover the count and the start of the
    // sentence, but not the pointer.
    const auto unreasonable = [&](uint32_t count) {
        return Result{ERR_FAILED, device_test::narrow(wfmt(L"Value NumOfParams (%ld) is unresonable. Is pInput "
                                                           L"(0x%p) a bogus pointer?",
                                                           count, static_cast<void*>(&list)))
                                      .substr(0, 79)};
    };
    // For both IoctlIDs the order is: the channel id, a NULL pInput, a NULL ConfigPtr, a count of
    // 0 or 51, and then a non-NULL pOutput.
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
    // 50 items are accepted and each is filled with the channel's DATA_RATE. The 51st stays
    // untouched, so only NumOfParams items are read or written.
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
    struct Case {
        uint32_t protocol;
        uint32_t pins;
        uint32_t rate;
        SCONFIG refused;
    };
    // The echo-byte channel takes any LOOPBACK value.
    for (const Case& c : {Case{CAN_PS, 0x060E, 500000, {LOOPBACK, 7}}, Case{ISO9141_PS, pins_7_15, 10400, {LOOPBACK, 7}},
                          Case{ISO14230_PS, pin_7, 10400, {LOOPBACK, 7}},
                          Case{UART_ECHO_BYTE_PS, pin_7, 10400, {DATA_RATE, 4}}}) {
        SCOPED_TRACE(c.protocol);
        const uint32_t device_id = open_device();
        uint32_t ps_id = 0;
        ASSERT_EQ(connect(device_id, c.protocol, ps_id, 0, c.rate), Result{});
        SCONFIG rate_then_pins[] = {{DATA_RATE, c.rate}, {J1962_PINS, c.pins}};
        SCONFIG_LIST list{.NumOfParams = 2, .ConfigPtr = rate_then_pins};
        // The rate comes first in this list, so both SET_CONFIG and GET_CONFIG are refused at
        // their first item for want of pins.
        EXPECT_EQ(ioctl(ps_id, SET_CONFIG, &list, nullptr), no_pins);
        EXPECT_EQ(ioctl(ps_id, GET_CONFIG, &list, nullptr), no_pins);
        SCONFIG pins_only[] = {{J1962_PINS, untouched}};
        SCONFIG_LIST pins_list{.NumOfParams = 1, .ConfigPtr = pins_only};
        // GET_CONFIG of J1962_PINS alone passes the pin check and reads 0 while no pins are set.
        EXPECT_EQ(ioctl(ps_id, GET_CONFIG, &pins_list, nullptr), Result{});
        EXPECT_EQ(pins_only[0].Value, 0u);

        SCONFIG pins_then_rate[] = {{J1962_PINS, c.pins}, {DATA_RATE, c.rate}, {LOOPBACK, 1}};
        list = {.NumOfParams = 3, .ConfigPtr = pins_then_rate};
        // With the pins first in the list, the rate and LOOPBACK that follow are applied in the
        // same call.
        EXPECT_EQ(ioctl(ps_id, SET_CONFIG, &list, nullptr), Result{});
        EXPECT_EQ(ioctl(ps_id, GET_CONFIG, &pins_list, nullptr), Result{});
        EXPECT_EQ(pins_only[0].Value, c.pins);

        // An item that fails ends the list; the ones before it stay applied, and stay written.
        SCONFIG loopback_off_then_bad[] = {{LOOPBACK, 0}, c.refused, {LOOPBACK, 1}};
        list = {.NumOfParams = 3, .ConfigPtr = loopback_off_then_bad};
        // LOOPBACK 0 is applied, the refused item stops the list, and the final LOOPBACK 1 is
        // never reached.
        EXPECT_EQ(ioctl(ps_id, SET_CONFIG, &list, nullptr).code, ERR_INVALID_IOCTL_VALUE);
        SCONFIG read_back[] = {{LOOPBACK, untouched}, {0x7777, untouched}, {LOOPBACK, untouched}};
        list = {.NumOfParams = 3, .ConfigPtr = read_back};
        // GET_CONFIG stops at the unknown parameter 0x7777. The LOOPBACK before it has been
        // written as 0, and the one after it stays untouched.
        EXPECT_NE(ioctl(ps_id, GET_CONFIG, &list, nullptr).code, STATUS_NOERROR);
        EXPECT_EQ(read_back[0].Value, 0u);
        EXPECT_EQ(read_back[2].Value, untouched);
        pass_thru_close(device_id);
    }
}

// Every parameter a channel keeps in the device reaches it under the value id of the device's own
// numbering (the firmware's contract, so written here as numbers), and GET_CONFIG reads it back. The
// values differ from row to row, so two parameters that shared an id would show.
TEST_F(Ioctl, EachParameterKeptInTheDeviceIsItsOwnDeviceValue)
{
    struct Row {
        uint32_t parameter;
        uint32_t value_id;
        uint32_t value;
    };
    // Each row gives the parameter, the device value id it must land under, and a value unique
    // within its case.
    const std::vector<Row> kline = {{P1_MAX, 7, 101},  {P2_MAX, 71, 102}, {P3_MIN, 8, 103},   {P4_MIN, 9, 104},
                                    {W1_MAX, 11, 105}, {W2_MAX, 12, 106}, {W3_MAX, 13, 107},  {W4_MIN, 80, 108},
                                    {TIDLE, 16, 109},  {TINIL, 17, 110},  {TWUP, 18, 111},    {PARITY, 19, 2},
                                    {DATA_BITS, 31, 1}, {FIVE_BAUD_MOD, 32, 3}, {VZ_PULLUP_VALUE, 49, 1000},
                                    {DATA_RATE, 4, 9600}};
    struct Case {
        uint32_t protocol;
        uint32_t pins;
        std::vector<Row> rows;
    };
    // Each K-line protocol keeps one wake-up time more than the other.
    const auto kline_and = [&](const Row& own) {
        // Copies the shared K-line rows and appends the protocol's own wake-up parameter.
        std::vector<Row> rows = kline;
        rows.push_back(own);
        return rows;
    };
    const Case cases[] = {
        {CAN, 0, {{DATA_RATE, 4, 250000}, {BIT_SAMPLE_POINT, 20, 101}, {SYNC_JUMP_WIDTH, 21, 99}, {VZ_PULLUP_VALUE, 49, 1}}},
        {ISO9141, 0, kline_and({W0_MIN, 10, 112})},
        {ISO14230, 0, kline_and({W5_MIN, 15, 112})},
        {UART_ECHO_BYTE_PS, pin_7, {{UEB_T0_MIN, 58, 101}, {UEB_T1_MAX, 59, 102}, {UEB_T2_MAX, 60, 103},
                                     {UEB_T3_MAX, 61, 104}, {UEB_T4_MIN, 62, 105}, {UEB_T5_MAX, 63, 106},
                                     {UEB_T6_MAX, 64, 107}, {UEB_T7_MIN, 65, 108}, {UEB_T7_MAX, 66, 109},
                                     {UEB_T9_MIN, 67, 110}}},
        {ISO15765, 0, {{ISO15765_BS, 27, 101},  {ISO15765_STMIN, 28, 102}, {BS_TX, 29, 103},
                                   {STMIN_TX, 30, 104},     {ISO15765_WFT_MAX, 33, 105}, {N_BR_MIN, 38, 106},
                                   {ISO15765_PAD_VALUE, 34, 107}, {N_AS_MAX, 35, 108}, {N_AR_MAX, 36, 109},
                                   {N_BS_MAX, 37, 110},     {N_CR_MAX, 40, 111},       {N_CS_MIN, 39, 112},
                                   {VZ_HALF_DUPLEX, 44, 1},  {BIT_SAMPLE_POINT, 20, 113}, {SYNC_JUMP_WIDTH, 21, 99}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protocol);
        uint32_t channel_id = 0;
        // CAN and ISO15765 connect without serial settings. The other protocols go through
        // serial_channel, which sets the pins when the case gives any.
        if (c.protocol == CAN)
            channel_id = connected_can();
        else if (c.protocol == ISO15765)
            EXPECT_EQ(connect(open_device(), ISO15765, channel_id), Result{});
        else
            channel_id = serial_channel(c.protocol, c.pins);
        std::vector<SCONFIG> items;
        for (const Row& row : c.rows)
            items.push_back({row.parameter, row.value});
        // All of a case's parameters go in one SET_CONFIG list, and the same list, with its values
        // cleared, is read back.
        SCONFIG_LIST list{.NumOfParams = static_cast<uint32_t>(items.size()), .ConfigPtr = items.data()};
        ASSERT_EQ(ioctl(channel_id, SET_CONFIG, &list, nullptr), Result{});
        // The ISO 15765 parameters belong to its ISO half's device channel.
        const cValdraAddress address = c.protocol == ISO15765
                                           ? dynamic_cast<cPassThruChannelISO&>(*find_channel(channel_id)).iso_address
                                           : address_of(channel_id);
        // The device model's channel at that address must exist and hold each value id. A missing
        // id fails its row through the ASSERT below.
        const auto device_channel = model().channel(address);
        ASSERT_TRUE(device_channel.has_value());
        const auto& values = device_channel->values;
        for (SCONFIG& item : items)
            item.Value = untouched;
        ASSERT_EQ(ioctl(channel_id, GET_CONFIG, &list, nullptr), Result{});
        for (size_t i = 0; i < c.rows.size(); ++i) {
            SCOPED_TRACE(c.rows[i].parameter);
            const auto held = values.find(c.rows[i].value_id);
            ASSERT_NE(held, values.end());
            EXPECT_EQ(held->second, c.rows[i].value);
            EXPECT_EQ(items[i].Value, c.rows[i].value);
        }
        // Closes the channel's device, so the next case opens a fresh one.
        pass_thru_close(find_channel(channel_id)->device->device_id);
    }
}

// The K-line parameters go to the device channel's values one by one and come back from them.
TEST_F(Ioctl, KLineParametersThroughTheConfigLists)
{
    struct Case {
        uint32_t protocol;
        uint32_t own_timing;
        uint32_t other_timing;
    };
    for (const Case& c : {Case{ISO9141, W0_MIN, W5_MIN}, Case{ISO14230, W5_MIN, W0_MIN}}) {
        SCOPED_TRACE(c.protocol);
        const uint32_t channel_id = serial_channel(c.protocol);
        SCONFIG items[] = {{DATA_RATE, 9600}, {LOOPBACK, 1},    {P1_MAX, 5},      {P3_MIN, 60},
                           {P4_MIN, 6},       {W1_MAX, 310},    {W2_MAX, 25},     {W3_MAX, 30},
                           {W4_MIN, 40},      {TIDLE, 310},     {TINIL, 30},      {TWUP, 60},
                           {PARITY, 2},       {DATA_BITS, 1},   {FIVE_BAUD_MOD, 2}, {VZ_PULLUP_VALUE, 510},
                           {c.own_timing, 290}};
        // Derived from the array, so the count follows any item added to it.
        constexpr uint32_t count = sizeof items / sizeof items[0];
        SCONFIG_LIST list{.NumOfParams = count, .ConfigPtr = items};
        ASSERT_EQ(ioctl(channel_id, SET_CONFIG, &list, nullptr), Result{});
        // Three spot checks of value ids in the device channel. The full set of ids is covered in
        // EachParameterKeptInTheDeviceIsItsOwnDeviceValue.
        const auto values = model().channel(address_of(channel_id))->values;
        EXPECT_EQ(values.at(7), 5u) << "P1_MAX";
        EXPECT_EQ(values.at(19), 2u) << "PARITY";
        EXPECT_EQ(values.at(49), 510u) << "VZ_PULLUP_VALUE";

        SCONFIG read_back[count];
        for (uint32_t i = 0; i < count; ++i)
            read_back[i] = {items[i].Parameter, untouched};
        list.ConfigPtr = read_back;
        ASSERT_EQ(ioctl(channel_id, GET_CONFIG, &list, nullptr), Result{});
        for (uint32_t i = 0; i < count; ++i)
            EXPECT_EQ(read_back[i].Value, items[i].Value) << read_back[i].Parameter;

        struct Refusal {
            SCONFIG item;
            int32_t code;
        };
        // PARITY 3, P1_MAX 0 and DATA_RATE 4 are refused as bad values. The other protocol's
        // wake-up time is not supported, and J1962_PINS on a protocol without _PS fails.
        for (const Refusal& r : {Refusal{{PARITY, 3}, ERR_INVALID_IOCTL_VALUE}, Refusal{{P1_MAX, 0}, ERR_INVALID_IOCTL_VALUE},
                                 Refusal{{DATA_RATE, 4}, ERR_INVALID_IOCTL_VALUE}, Refusal{{c.other_timing, 1}, ERR_NOT_SUPPORTED},
                                 Refusal{{J1962_PINS, pin_7}, ERR_FAILED}}) {
            SCOPED_TRACE(r.item.Parameter);
            SCONFIG item = r.item;
            list = {.NumOfParams = 1, .ConfigPtr = &item};
            EXPECT_EQ(ioctl(channel_id, SET_CONFIG, &list, nullptr).code, r.code);
        }
        pass_thru_close(find_channel(channel_id)->device->device_id);
    }
}

TEST_F(Ioctl, ClearsEmptyTheirQueueOrTable)
{
    const uint32_t channel_id = connected_can();
    // Passes only ID 0x7E8, so the frame sent next is the one that fills the queue.
    ASSERT_EQ(pass_only(channel_id, 0x7E8), Result{});
    vehicle().transmit(vz::sim::can6_14, can_frame(0x7E8, {0x02, 0x41, 0x00}));
    auto& channel = *find_channel(channel_id);
    // The reader thread fills the queue: its size is read under the queue's lock.
    const auto queued = [&] {
        BufferLockGuard guard(channel.messageBuf);
        return channel.messageBuf.bytes_used();
    };
    // Waits up to two seconds for the reader thread. The ASSERT below then ends the test if
    // nothing arrived.
    device_test::eventually([&] { return queued() != 0; }, std::chrono::seconds(2));
    ASSERT_NE(queued(), 0u);
    EXPECT_EQ(ioctl(channel_id, CLEAR_RX_BUFFER, nullptr, nullptr), Result{});
    PASSTHRU_MSG message{};
    uint32_t count = 1;
    // With a timeout of 0 the read returns at once, so ERR_BUFFER_EMPTY shows the clear removed
    // every queued message.
    EXPECT_EQ(pass_thru_read_msgs(channel_id, &message, &count, 0), ERR_BUFFER_EMPTY);

    PASSTHRU_MSG periodic = can_msg(CAN, 0x7DF, {0x02, 0x3E, 0x80});
    uint32_t msg_id = 0;
    ASSERT_EQ(result_of(pass_thru_start_periodic_msg(channel_id, &periodic, &msg_id, 1000)), Result{});
    const cValdraAddress at{1, 5};
    // The periodic message sits in the device channel at {1, 5}. The clear removes it there, and
    // its id is no longer known to stop.
    ASSERT_EQ(model().channel(at)->periodic.size(), 1u);
    EXPECT_EQ(ioctl(channel_id, CLEAR_PERIODIC_MSGS, nullptr, nullptr), Result{});
    EXPECT_EQ(model().channel(at)->periodic.size(), 0u);
    EXPECT_EQ(result_of(pass_thru_stop_periodic_msg(channel_id, msg_id)).code, ERR_INVALID_MSG_ID);

    EXPECT_EQ(ioctl(channel_id, CLEAR_MSG_FILTERS, nullptr, nullptr), Result{});
    // With the filters cleared, the frame sent here is not queued, so the read below waits 50 ms
    // and finds nothing. CLEAR_TX_BUFFER in between only has to succeed.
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
    // For each clear the order is: the channel id, the pins, a non-NULL pInput, and then a
    // non-NULL pOutput.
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
    // needs_pins marks the IoctlIDs whose pin check comes before the bus refusal on a
    // pin-selectable channel. The others are refused for their bus even without pins.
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
    // FAST_INIT with no pointers at all is still refused for its bus, so on a CAN channel the bus
    // check needs neither pointer.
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
    // On a CAN channel the pointer and count checks come before the bus refusal. The order is
    // pInput, its BytePtr, pOutput, its BytePtr, and then a pInput count other than 1.
    EXPECT_EQ(ioctl(channel_id, FIVE_BAUD_INIT, nullptr, &out), null_param("pInput"));
    EXPECT_EQ(ioctl(channel_id, FIVE_BAUD_INIT, &in_no_bytes, &out), null_param("psbArrayIn->BytePtr"));
    EXPECT_EQ(ioctl(channel_id, FIVE_BAUD_INIT, &in, nullptr), null_param("pOutput"));
    EXPECT_EQ(ioctl(channel_id, FIVE_BAUD_INIT, &in, &out_no_bytes), null_param("psbArrayOut->BytePtr"));
    EXPECT_EQ(ioctl(channel_id, FIVE_BAUD_INIT, &in_two, &out),
              (Result{ERR_INVALID_IOCTL_VALUE, "pInput->NumOfBytes must be equal to 1"}));
}

TEST_F(Ioctl, KLineInitialisationsByChannelKind)
{
    const Result kline_only{ERR_INVALID_IOCTL_ID, "This IoctlID is only valid for K-line channels"};
    struct Case {
        uint32_t protocol;
        uint32_t pins;
        Result five_baud;
        Result fast_init;
    };
    // The ISO 9141 unit knows no fast initialisation: the device reports that nothing answered, in its
    // own words.
    const Case cases[] = {
        {J1850VPW, 0, kline_only, kline_only},
        {UART_ECHO_BYTE_PS, pin_7, {}, kline_only},
        {ISO9141, 0, {}, {ERR_FAILED, ""}},
        {ISO9141_PS, pins_7_15, {}, {ERR_FAILED, ""}},
        {ISO14230, 0, {}, {}},
        {ISO14230_PS, pin_7, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protocol);
        const uint32_t channel_id = serial_channel(c.protocol, c.pins);
        // The unit kind follows the channel's protocol, so each case is answered with the key
        // bytes and replies of its own unit.
        const KlineUnit unit = place_kline_unit(vehicle(), c.protocol);
        uint8_t address = unit.address, keys[2] = {0xEE, 0xEE};
        SBYTE_ARRAY in{.NumOfBytes = 1, .BytePtr = &address}, out{.NumOfBytes = 2, .BytePtr = keys};
        EXPECT_EQ(ioctl(channel_id, FIVE_BAUD_INIT, &in, &out), c.five_baud);
        if (c.five_baud == Result{}) {
            ASSERT_EQ(out.NumOfBytes, 2u);
            // The echo-byte channel hands the key bytes over without their parity bit.
            const uint8_t parity = c.protocol == UART_ECHO_BYTE_PS ? 0x7F : 0xFF;
            EXPECT_EQ(keys[0], unit.key_bytes[0] & parity);
            EXPECT_EQ(keys[1], unit.key_bytes[1] & parity);
        }
        PASSTHRU_MSG start = serial_msg(c.protocol, start_communication), response{};
        const Result fast = ioctl(channel_id, FAST_INIT, &start, &response);
        EXPECT_EQ(fast.code, c.fast_init.code);
        // An empty expected text is found at position 0 of any text, so the ISO 9141 rows check
        // only the code.
        EXPECT_NE(fast.text.find(c.fast_init.text), std::string::npos) << fast.text;
        if (c.fast_init == Result{}) {
            EXPECT_EQ(data_of(response), start_communication_answer);
            EXPECT_EQ(response.ProtocolID, c.protocol);
        }
        pass_thru_close(find_channel(channel_id)->device->device_id);
    }
}

TEST_F(Ioctl, FiveBaudInitWithFewerThanTwoKeyBytesWantedGoesOnAndWarns)
{
    const uint32_t channel_id = serial_channel(ISO9141);
    const KlineUnit unit = place_kline_unit(vehicle(), ISO9141);
    uint8_t address = unit.address;
    SBYTE_ARRAY in{.NumOfBytes = 1, .BytePtr = &address};
    // A count of 0 or 1 still succeeds and logs a warning. The count comes back as given, and only
    // as many key bytes as it allows are written: one for 1, none for 0.
    for (uint32_t wanted : {0u, 1u}) {
        SCOPED_TRACE(wanted);
        uint8_t keys[2] = {0xEE, 0xEE};
        SBYTE_ARRAY out{.NumOfBytes = wanted, .BytePtr = keys};
        device_test::LogCapture log;
        EXPECT_EQ(ioctl(channel_id, FIVE_BAUD_INIT, &in, &out), Result{});
        EXPECT_TRUE(log.contains("   pOutput NumOfBytes " + std::to_string(wanted) +
                                 "\r\n   pOutput NumOfBytes must be 2 in order to receive the key bytes!\r\n"))
            << log.text();
        // What the host gets back is logged after the call: the count it was given.
        EXPECT_TRUE(log.contains("   pOutput out: " + std::to_string(wanted) + " bytes at ")) << log.text();
        EXPECT_EQ(out.NumOfBytes, wanted);
        EXPECT_EQ(keys[0], wanted == 1 ? unit.key_bytes[0] : 0xEE);
        EXPECT_EQ(keys[1], 0xEE);
    }

    // Another address: the unit stays silent and the key bytes are none.
    address = 0x01;
    uint8_t keys[2] = {};
    SBYTE_ARRAY out{.NumOfBytes = 2, .BytePtr = keys};
    EXPECT_EQ(ioctl(channel_id, FIVE_BAUD_INIT, &in, &out), (Result{ERR_FAILED, "Sent 5 baud init, got no response"}));
    EXPECT_EQ(out.NumOfBytes, 0u);
}

// Without pins a pin-selectable channel has no device channel: the initialisations stop at the pins,
// before anything reaches the device.
TEST_F(Ioctl, KLineInitialisationsNeedADeviceChannel)
{
    for (uint32_t protocol : {ISO9141_PS, ISO14230_PS, UART_ECHO_BYTE_PS}) {
        SCOPED_TRACE(protocol);
        const uint32_t channel_id = serial_channel(protocol);
        uint8_t address = 0x33, keys[2] = {};
        SBYTE_ARRAY in{.NumOfBytes = 1, .BytePtr = &address}, out{.NumOfBytes = 2, .BytePtr = keys};
        PASSTHRU_MSG start = serial_msg(protocol, start_communication), response{};
        // Discards the frames received so far, so the check below sees only frames caused by the
        // three calls.
        ioctl_requests();
        EXPECT_EQ(ioctl(channel_id, FIVE_BAUD_INIT, &in, &out), no_pins);
        EXPECT_EQ(ioctl(channel_id, FAST_INIT, &start, &response), no_pins);
        EXPECT_EQ(ioctl(channel_id, FAST_INIT, nullptr, nullptr), no_pins);
        EXPECT_TRUE(ioctl_requests().empty());
        pass_thru_close(find_channel(channel_id)->device->device_id);
    }
}

TEST_F(Ioctl, FastInitTakesNullPointersAsNoStartMessageAndNoResponse)
{
    const uint32_t channel_id = serial_channel(ISO14230);
    const KlineUnit unit = place_kline_unit(vehicle(), ISO14230);
    PASSTHRU_MSG start = serial_msg(ISO14230, start_communication), response{};
    response.Data[0] = 0xEE;
    ioctl_requests();
    // With a start message but no response wanted, the request's u32 at offset 16 is 0. Its u16 at
    // offset 28 is 4 with the four-byte start message and 0 without one below.
    EXPECT_EQ(ioctl(channel_id, FAST_INIT, &start, nullptr), Result{});
    auto requests = ioctl_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(wire::get_u32(requests[0].data() + 16), 0u) << "no response wanted";
    EXPECT_EQ(wire::get_u16(requests[0].data() + 28), 4u);

    // No start message: the device wakes the bus without one; the unit here wants one, so it is scripted.
    devices[0].script().next(wire::cIoctl, vz::sim::ScriptedReply{.status = 0});
    EXPECT_EQ(ioctl(channel_id, FAST_INIT, nullptr, nullptr), Result{});
    requests = ioctl_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(wire::get_u32(requests[0].data() + 16), 0u);
    EXPECT_EQ(wire::get_u32(requests[0].data() + 24), 0u) << "no wake-up pattern";
    EXPECT_EQ(wire::get_u16(requests[0].data() + 28), 0u);

    // A start message the channel would not send is refused before the bus is woken.
    PASSTHRU_MSG bad = serial_msg(ISO14230, {0x82, 0x33, 0xF1, 0x81});
    // The start message is refused as ERR_INVALID_MSG before any request reaches the device, and
    // the response keeps its 0xEE.
    EXPECT_EQ(ioctl(channel_id, FAST_INIT, &bad, &response).code, ERR_INVALID_MSG);
    EXPECT_TRUE(ioctl_requests().empty());
    EXPECT_EQ(response.Data[0], 0xEE);
}

TEST_F(Ioctl, RepeatMessagesOnlyOnKLineProtocols)
{
    const Result refused{ERR_NOT_SUPPORTED, "This IoctlID is only implemented for Honda DiagH, ISO9141 and ISO14230"};
    struct Case {
        uint32_t protocol;
        uint32_t pins;
        bool repeats;
    };
    const Case cases[] = {
        {CAN, 0, false},      {J1850VPW, 0, false},      {UART_ECHO_BYTE_PS, pin_7, false},
        {ISO9141, 0, true},   {ISO14230, 0, true},       {ISO9141_PS, pins_7_15, true},
        {ISO14230_PS, pin_7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protocol);
        const uint32_t channel_id = c.protocol == CAN ? connected_can() : serial_channel(c.protocol, c.pins);
        REPEAT_MSG_SETUP setup = repeat_setup(c.protocol, 4);
        // stray is 0 on the K-line rows and 1 on the others. The shared checks after the branch
        // use it only as a non-NULL pointer.
        uint32_t id = untouched, stray = 0;
        // The other channels find no message under any id.
        if (!c.repeats) {
            // The other protocols are refused before anything starts, so the id stays untouched.
            // MsgID 1 is then unknown to both QUERY_REPEAT_MESSAGE and STOP_REPEAT_MESSAGE.
            EXPECT_EQ(ioctl(channel_id, START_REPEAT_MESSAGE, &setup, &id), refused);
            EXPECT_EQ(id, untouched);
            stray = 1;
            EXPECT_EQ(ioctl(channel_id, QUERY_REPEAT_MESSAGE, &stray, &id), (Result{ERR_INVALID_MSG_ID, "Invalid MsgID: 1"}));
            EXPECT_EQ(ioctl(channel_id, STOP_REPEAT_MESSAGE, &stray, nullptr), (Result{ERR_INVALID_MSG_ID, "Invalid MsgID: 1"}));
        } else {
            const Result bad_interval{ERR_INVALID_TIME_INTERVAL, "TimeInterval (4) must be between 5 and 65535"};
            // A NULL pInput comes first. The interval is checked before pOutput, so 4 is refused
            // even without an output. Only at 5, inside the range, is the NULL pOutput reached.
            EXPECT_EQ(ioctl(channel_id, START_REPEAT_MESSAGE, nullptr, &id), null_param("pInput"));
            EXPECT_EQ(ioctl(channel_id, START_REPEAT_MESSAGE, &setup, &id), bad_interval);
            EXPECT_EQ(ioctl(channel_id, START_REPEAT_MESSAGE, &setup, nullptr), bad_interval);
            setup.TimeInterval = 65536;
            EXPECT_EQ(ioctl(channel_id, START_REPEAT_MESSAGE, &setup, &id),
                      (Result{ERR_INVALID_TIME_INTERVAL, "TimeInterval (65536) must be between 5 and 65535"}));
            setup.TimeInterval = 5;
            EXPECT_EQ(ioctl(channel_id, START_REPEAT_MESSAGE, &setup, nullptr), null_param("pOutput"));
            // None of the refusals wrote an id or placed a repeat in the device channel.
            EXPECT_EQ(id, untouched);
            EXPECT_TRUE(model().channel(address_of(channel_id))->repeat.empty());

            setup.TimeInterval = 65535;
            ASSERT_EQ(ioctl(channel_id, START_REPEAT_MESSAGE, &setup, &id), Result{});
            EXPECT_NE(id, untouched);
            ASSERT_EQ(model().channel(address_of(channel_id))->repeat.size(), 1u);
            uint32_t running = untouched;
            EXPECT_EQ(ioctl(channel_id, QUERY_REPEAT_MESSAGE, &id, &running), Result{});
            EXPECT_EQ(running, 1u);
            // The device's answer byte, whatever it is, becomes 0 or 1.
            devices[0].script().next(wire::cIoctl, vz::sim::ScriptedReply{.bytes = {{20, 0}}});
            EXPECT_EQ(ioctl(channel_id, QUERY_REPEAT_MESSAGE, &id, &running), Result{});
            EXPECT_EQ(running, 0u);
            devices[0].script().next(wire::cIoctl, vz::sim::ScriptedReply{.bytes = {{20, 0x80}}});
            EXPECT_EQ(ioctl(channel_id, QUERY_REPEAT_MESSAGE, &id, &running), Result{});
            EXPECT_EQ(running, 1u);
            EXPECT_EQ(ioctl(channel_id, STOP_REPEAT_MESSAGE, &id, nullptr), Result{});
            EXPECT_TRUE(model().channel(address_of(channel_id))->repeat.empty());
            // Once stopped, the id is unknown to both QUERY_REPEAT_MESSAGE and
            // STOP_REPEAT_MESSAGE.
            const Result gone{ERR_INVALID_MSG_ID, "Invalid MsgID: " + std::to_string(id)};
            EXPECT_EQ(ioctl(channel_id, QUERY_REPEAT_MESSAGE, &id, &running), gone);
            EXPECT_EQ(ioctl(channel_id, STOP_REPEAT_MESSAGE, &id, nullptr), gone);
        }
        // These pointer checks are the same for every protocol, including the ones that can never
        // start a repeat.
        EXPECT_EQ(ioctl(channel_id, QUERY_REPEAT_MESSAGE, nullptr, &id), null_param("pInput"));
        EXPECT_EQ(ioctl(channel_id, QUERY_REPEAT_MESSAGE, &stray, nullptr), null_param("pOutput"));
        EXPECT_EQ(ioctl(channel_id, STOP_REPEAT_MESSAGE, nullptr, nullptr), null_param("pInput"));
        EXPECT_EQ(ioctl(channel_id, STOP_REPEAT_MESSAGE, &stray, &id), must_be_null("pOutput"));
        pass_thru_close(find_channel(channel_id)->device->device_id);
    }
}

TEST_F(Ioctl, RepeatMessagesNeedThePinsFirst)
{
    // No pins are given, so START_REPEAT_MESSAGE, QUERY_REPEAT_MESSAGE and STOP_REPEAT_MESSAGE all
    // stop at the pin check.
    const uint32_t channel_id = serial_channel(ISO9141_PS);
    REPEAT_MSG_SETUP setup = repeat_setup(ISO9141_PS, 100);
    uint32_t id = untouched;
    EXPECT_EQ(ioctl(channel_id, START_REPEAT_MESSAGE, &setup, &id), no_pins);
    EXPECT_EQ(ioctl(channel_id, QUERY_REPEAT_MESSAGE, &id, &id), no_pins);
    EXPECT_EQ(ioctl(channel_id, STOP_REPEAT_MESSAGE, &id, nullptr), no_pins);
}

TEST_F(Ioctl, DeviceConfigReadsAndWritesTheNonVolatileStore)
{
    const uint32_t device_id = open_device();
    SCONFIG items[] = {{NON_VOLATILE_STORE_1, 0x12345678}, {NON_VOLATILE_STORE_10, 0xCAFE}};
    SCONFIG_LIST list{.NumOfParams = 2, .ConfigPtr = items};
    EXPECT_EQ(ioctl(device_id, SET_DEVICE_CONFIG, &list, nullptr), Result{});
    // The unknown DATA_RATE at the end fails the read, but the two store values before it have
    // already been written back and the third stays untouched.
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
    add_second_board();
    const uint32_t channel_id = connected_can();
    uint8_t stats[32];
    std::memset(stats, 0xEE, sizeof stats);
    uint32_t stray = 0;
    EXPECT_EQ(ioctl(channel_id, read_can_stats_ioctl, &stray, stats), must_be_null("pInput"));
    EXPECT_EQ(ioctl(channel_id, read_can_stats_ioctl, nullptr, nullptr), null_param("pOutput"));
    EXPECT_EQ(ioctl(77, read_can_stats_ioctl, nullptr, stats),
              (Result{ERR_INVALID_CHANNEL_ID, "ChannelID 77 is invalid"}));
    // The statistics come from the device, and a device with no traffic yet reports 0 in the first
    // byte.
    EXPECT_EQ(ioctl(channel_id, read_can_stats_ioctl, nullptr, stats), Result{});
    EXPECT_EQ(stats[0], 0u) << "the device's counters, none yet";

    // A reply without all of the statistics hands out none of them.
    std::memset(stats, 0xEE, sizeof stats);
    // A reply of 51 bytes is too short for the statistics. The read fails and all 32 bytes keep
    // their 0xEE.
    devices[0].script().next(wire::cIoctl, vz::sim::ScriptedReply{.length = 51});
    EXPECT_NE(ioctl(channel_id, read_can_stats_ioctl, nullptr, stats).code, STATUS_NOERROR);
    for (uint8_t b : stats)
        EXPECT_EQ(b, 0xEE);

    const uint32_t device_id = find_channel(channel_id)->device->device_id;
    uint32_t ps_id = 0, vpw_id = 0;
    ASSERT_EQ(connect(device_id, CAN_PS, ps_id), Result{});
    // CAN_PS without pins stops at the pins, and J1850VPW is refused with the list of protocols
    // the read serves.
    EXPECT_EQ(ioctl(ps_id, read_can_stats_ioctl, nullptr, stats), no_pins);
    ASSERT_EQ(connect(device_id, J1850VPW, vpw_id, 0, 10400), Result{});
    EXPECT_EQ(ioctl(vpw_id, read_can_stats_ioctl, nullptr, stats),
              (Result{ERR_INVALID_IOCTL_ID, "This IoctlID is only valid for CAN, ISO15765"}));
}

TEST_F(Ioctl, AnIso15765ChannelReadsItsStatisticsThroughItsIsoHalf)
{
    const uint32_t device_id = open_device();
    uint32_t channel_id = 0;
    ASSERT_EQ(connect(device_id, ISO15765, channel_id, 0), Result{});
    // Clears the frame record, so the loop below sees only frames sent by the statistics read.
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

// Whether `text` holds a line containing `lines[0]` followed by exactly the other lines.
bool logged(const std::string& text, const std::vector<std::string>& lines)
{
    std::vector<std::string> all;
    // Splits at each CRLF. Text after the last CRLF is not a line and is never matched.
    for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        all.push_back(text.substr(start, end - start));
    // lines[0] may match anywhere within a line, but each later line must equal the next line in
    // full. For example, {"A", "B"} matches "xAx\r\nB\r\n" but not "xAx\r\nB2\r\n".
    for (size_t i = 0; i + lines.size() <= all.size(); ++i) {
        if (all[i].find(lines[0]) == std::string::npos)
            continue;
        bool rest = true;
        for (size_t k = 1; k < lines.size() && rest; ++k)
            rest = all[i + k] == lines[k];
        if (rest)
            return true;
    }
    return false;
}

TEST_F(Ioctl, LogLinesOfTheIoctls)
{
    const uint32_t device_id = open_device();
    uint32_t can_id = 0, kline_id = 0;
    ASSERT_EQ(connect(device_id, CAN, can_id), Result{});
    ASSERT_EQ(connect(device_id, ISO9141_PS, kline_id, 0, 10400), Result{});
    const std::string dev = std::to_string(device_id), can = std::to_string(can_id), kline = std::to_string(kline_id);
    // Fixed device values give the log lines known numbers. For example, 12049 is logged as
    // 12.000000 V, and 1500000 as "0016e360" and as 1.5 s.
    model().set_value(0, 3, 12049);
    model().set_value(0, 2, 18049);
    model().set_value(0, 70, 11950);
    model().set_value(0, 55, 1500000);
    model().set_value(0, 41, 0xAB);
    model().set_value(0, 47, 1);
    model().set_value(0, 57, 42);
    model().set_string(0, 4, "BT module");
    uint32_t out = 0;
    uint8_t bytes[16];
    SBYTE_ARRAY bt{.NumOfBytes = sizeof bytes, .BytePtr = bytes};
    SCONFIG items[] = {{DATA_RATE, 500000}, {LOOPBACK, 0}};
    SCONFIG_LIST list{.NumOfParams = 2, .ConfigPtr = items};
    SCONFIG pins{J1962_PINS, pins_7_15};
    SCONFIG_LIST pins_list{.NumOfParams = 1, .ConfigPtr = &pins};
    SPARAM param{.Parameter = CONNECT_MEDIA, .Value = 0, .Supported = 0};
    SPARAM_LIST params{.NumOfParams = 1, .ParamPtr = &param};
    uint32_t protocol = CAN;
    // The ISO9141_PS channel gets its pins first, so the repeat and the initialisations below pass
    // the pin check.
    ASSERT_EQ(ioctl(kline_id, SET_CONFIG, &pins_list, nullptr), Result{});
    REPEAT_MSG_SETUP setup = repeat_setup(ISO9141_PS, 100);
    uint32_t repeat_id = 0, second_id = 0;
    ASSERT_EQ(ioctl(kline_id, START_REPEAT_MESSAGE, &setup, &repeat_id), Result{});
    uint8_t address = 0x33, keys[2] = {};
    // key_bytes allows only one key byte, which makes the five-baud case log the warning about the
    // count.
    SBYTE_ARRAY in{.NumOfBytes = 1, .BytePtr = &address}, key_bytes{.NumOfBytes = 1, .BytePtr = keys};
    PASSTHRU_MSG start = can_msg(CAN, 0x7DF), response{};
    // The repeat's pattern matches no answer, so querying the repeat started above logs this
    // status.
    const std::string running = "   Status: Repeat message transmission in progress, filter criteria not yet met";
    struct Case {
        const char* name;
        std::function<void()> call;
        std::vector<std::string> lines;
        // The lines are all the call logs.
        bool alone = false;
    };
    const Case cases[] = {
        {"battery", [&] { ioctl(device_id, READ_VBATT, nullptr, &out); },
         {"s PTIoctl(" + dev + ", 3:READ_VBATT, ", "   Battery Voltage 12.000000 V"}},
        {"a refusal", [&] { ioctl(device_id, READ_VBATT, nullptr, nullptr); },
         {"s PTIoctl(" + dev + ", 3:READ_VBATT, ", "   Returning 4:ERR_NULL_PARAMETER 'Parameter pOutput cannot be NULL'"}},
        {"programming voltage", [&] { ioctl(device_id, READ_PROG_VOLTAGE, nullptr, &out); },
         {"14:READ_PROG_VOLTAGE", "   Prog Voltage 18.000000 V"}},
        {"pin 1", [&] { ioctl(device_id, READ_V_J1962PIN1, nullptr, &out); },
         {"READ_V_J1962PIN1", "   Pin 1 Voltage 12.000000 V"}},
        {"timestamp", [&] { ioctl(device_id, VZ_READ_TIMESTAMP, nullptr, &out); },
         {"VZ_READ_TIMESTAMP", "   Timestamp = 0016e360", "   Timestamp: 1.5 s."}},
        {"cable", [&] { ioctl(device_id, VZ_READ_CABLE_ID, nullptr, &out); },
         {"VZ_READ_CABLE_ID", "   Cable ID = 000000ab"}},
        {"brownout", [&] { ioctl(device_id, VZ_READ_BROWNOUT, nullptr, &out); },
         {"VZ_READ_BROWNOUT", "   Brownout 00000001"}},
        {"bluetooth revision", [&] { ioctl(device_id, VZ_BT_FIRMREV, nullptr, &out); },
         {"VZ_BT_FIRMREV", "   Bluetooth Firmware Rev 0042"}},
        {"bluetooth info", [&] { ioctl(device_id, VZ_BT_INFO, nullptr, &bt); },
         {"VZ_BT_INFO", "   Bluetooth Info 'BT module'"}},
        {"unnamed maker value", [&] { ioctl(device_id, 0x10106, nullptr, &out); },
         {"65798:?vendor?"}, /*alone=*/true},
        {"get config", [&] { ioctl(can_id, GET_CONFIG, &list, nullptr); },
         {"parameter(s) at ", "   [1/2] 1:DATA_RATE = 0007a120 '500000 baud'", "   [2/2] 3:LOOPBACK = 00000000 'Loopback OFF'"}},
        {"set config", [&] { ioctl(can_id, SET_CONFIG, &list, nullptr); },
         {"2 parameter(s) at ", "   [1/2] 1:DATA_RATE = 0007a120 '500000 baud'",
          "   [2/2] 3:LOOPBACK = 00000000 'Loopback OFF'", "   List all parameters",
          "   [1/2] 1:DATA_RATE = 0007a120 '500000 baud'   [2/2] 3:LOOPBACK = 00000000 'Loopback OFF'"}},
        {"device info", [&] { ioctl(device_id, GET_DEVICE_INFO, nullptr, &params); },
         {"GET_DEVICE_INFO", "   [1/1] 256:CONNECT_MEDIA = {00000002, true} '2'"}},
        {"protocol info", [&] { param.Parameter = TIMESTAMP_RESOLUTION; ioctl(device_id, GET_PROTOCOL_INFO, &protocol, &params); },
         {"GET_PROTOCOL_INFO", "   For ProtocolID 5:CAN", "   [1/1] 27:TIMESTAMP_RESOLUTION = {00000064, true} '100'"}},
        {"start repeat", [&] { ioctl(kline_id, START_REPEAT_MESSAGE, &setup, &second_id); },
         {"START_REPEAT_MESSAGE", "   0:REPEAT_MESSAGE_UNTIL_MATCH with TimeInterval 100",
          "   pRepeatMsg[0] 32770:ISO9141_PS. 5 bytes. TxF=00000000"}},
        {"query repeat", [&] { ioctl(kline_id, QUERY_REPEAT_MESSAGE, &repeat_id, &out); },
         {"QUERY_REPEAT_MESSAGE", "   MsgID: " + std::to_string(repeat_id), running}},
        {"stop repeat", [&] { ioctl(kline_id, STOP_REPEAT_MESSAGE, &repeat_id, nullptr); },
         {"STOP_REPEAT_MESSAGE", "   MsgID: " + std::to_string(repeat_id)}, /*alone=*/true},
        {"five baud init", [&] { ioctl(kline_id, FIVE_BAUD_INIT, &in, &key_bytes); },
         {"   pInput: 1 bytes at ", "   \\__  33 ", "   pOutput NumOfBytes 1",
          "   pOutput NumOfBytes must be 2 in order to receive the key bytes!"}},
        {"fast init without messages",
         [&] {
             devices[0].script().next(wire::cIoctl, vz::sim::ScriptedReply{.status = 0});
             ioctl(kline_id, FAST_INIT, nullptr, nullptr);
         },
         {"5:FAST_INIT", "   pInput is NULL", "   pOutput is NULL"}},
        {"fast init", [&] { ioctl(kline_id, FAST_INIT, &start, &response); },
         {"5:FAST_INIT", "   pInput[0] 5:CAN. 4 bytes. TxF=00000000"}},
        // The refusal comes before the start message is logged.
        {"fast init elsewhere", [&] { ioctl(can_id, FAST_INIT, &start, &response); },
         {"PTIoctl(" + can + ", 5:FAST_INIT, ",
          "   Returning 15:ERR_INVALID_IOCTL_ID 'This IoctlID is only valid for K-line channels'"}},
        {"voltage", [&] { pass_thru_set_programming_voltage(device_id, 12, 12000); },
         {"PTSetProgrammingVoltage(" + dev + ", 12, 12000)", "   12 V on j1962 pin 12"}},
        {"versions", [&] { char a[80], b[80], c[80]; pass_thru_read_version(device_id, a, b, c); },
         {"PTReadVersion(" + dev + ", ", "   DLL: Velkordrive QZ7 J2534 Library v1.2.10.0", "   API: 04.04",
          "   FW:  Velkordrive QZ7 FW:1.2.10.0 BL:1.2.0.0 SN: QZ7SIM0001111111"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device_test::LogCapture log;
        c.call();
        const std::string text = log.text();
        EXPECT_TRUE(logged(text, c.lines)) << text;
        if (c.alone) {
            // Counting '\n' works because every logged line ends in CRLF.
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(c.lines.size())) << text;
        }
    }
}

TEST_F(Ioctl, AnUnservedIoctlIdIsRefusedBeforeItsHandle)
{
    const uint32_t channel_id = connected_can();
    struct Case {
        uint32_t id;
        const char* text;
    };
    // The IoctlID 6 is named "?ioctl?" and 0x10101 is named "?vendor?". The valid channel and the
    // unknown channel 77 get the same refusal, so the IoctlID is checked before the handle.
    for (const Case& c : {Case{6, "IoctlID 6:?ioctl? unrecognized"},
                          Case{SET_POLL_RESPONSE, "IoctlID 32770:SET_POLL_RESPONSE unrecognized"},
                          Case{0x10101, "IoctlID 65793:?vendor? unrecognized"}}) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(ioctl(channel_id, c.id, nullptr, nullptr), (Result{ERR_INVALID_IOCTL_ID, c.text}));
        EXPECT_EQ(ioctl(77, c.id, nullptr, nullptr), (Result{ERR_INVALID_IOCTL_ID, c.text}));
    }
}

} // namespace

