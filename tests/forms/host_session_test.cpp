// One host's whole session, compiled once per binary form from this source: with the interface's
// 32-bit numbers against libvelkqx32.so, and with VZ_J2534_LP64 (numbers of `unsigned long`, 8 bytes)
// against libvelkqx32_lp64.so. The same calls must give the same results and texts in both.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <dlfcn.h>
#include <memory>
#include <string>
#include <vector>

#include "support/built_files.h"
#include "support/can_messages.h"
#include "support/loaded_library.h"
#include "support/velksim_host.h"
#include "velkqx32.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Unlike the CAN helper, this takes TxFlags explicitly and leaves the other fields zero. DataSize
// is stored in VZ_ULONG, whose width follows the binary form.
PASSTHRU_MSG msg_of(VZ_ULONG protocol, const Bytes& data, VZ_ULONG tx_flags = 0)
{
    PASSTHRU_MSG m{};
    m.ProtocolID = protocol;
    m.TxFlags = tx_flags;
    m.DataSize = data.size();
    std::memcpy(m.Data, data.data(), data.size());
    return m;
}

// Only the first DataSize bytes are taken; the rest of Data is ignored.
Bytes data_of(const PASSTHRU_MSG& m)
{
    return Bytes(m.Data, m.Data + m.DataSize);
}

// 0x62 F1 90, the positive reply to ReadDataByIdentifier F190, followed by the 17 VIN characters:
// 20 bytes in all.
const Bytes vin_answer = {0x62, 0xF1, 0x90, '1', 'V', 'K', 'D', 'T', 'S', 'M',
                          '0',  '0',  'P',  'A', '0', '0', '0', '0', '1', '7'};

// The bytes as the bus console writes them.
std::string console_hex(const Bytes& bytes)
{
    // Each byte becomes two upper-case hex digits, high nibble first. For example, {0x3C, 0xA5}
    // gives "3CA5".
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const uint8_t b : bytes)
        text += {digits[b >> 4], digits[b & 0x0F]};
    return text;
}

// The control units are set in the constructor, before VelksimBusHost::SetUp runs. They are a UDS
// unit on CAN and an ISO 14230 unit on kline7.
class HostSession : public vz::test::VelksimBusHost {
protected:
    HostSession() { control_units = {"--ecu", "uds:can6-14", "--ecu", "iso14230:kline7"}; }
    void SetUp() override
    {
        VelksimBusHost::SetUp();
        // Returns without opening when the simulator did not come up, so device_id stays 0 and
        // TearDown skips the close.
        if (HasFatalFailure())
            return;
        ASSERT_EQ(open(nullptr, &device_id), STATUS_NOERROR) << error_text();
    }
    void TearDown() override
    {
        // A device that was never opened is not closed, so a failed SetUp adds no second failure.
        if (device_id != 0) {
            EXPECT_EQ(close(device_id), STATUS_NOERROR);
        }
        VelksimBusHost::TearDown();
    }

    // EXPECT rather than ASSERT, because the helper returns a value. On failure it returns channel
    // 0, and the test goes on with that.
    VZ_ULONG connected(VZ_ULONG protocol, VZ_ULONG baud)
    {
        VZ_ULONG channel = 0;
        EXPECT_EQ(connect(device_id, protocol, 0, baud, &channel), STATUS_NOERROR) << error_text();
        return channel;
    }

    // One request written, the first answer that is not an echo or a first frame's notice read.
    Bytes exchange(VZ_ULONG channel, PASSTHRU_MSG request)
    {
        VZ_ULONG count = 1;
        EXPECT_EQ(write(channel, &request, &count, 2000), STATUS_NOERROR) << error_text();
        EXPECT_EQ(count, 1u);
        for (;;) {
            PASSTHRU_MSG m{};
            count = 1;
            // A failed or empty read returns no bytes, which the caller's size or content check
            // then reports.
            if (read(channel, &m, &count, 3000) != STATUS_NOERROR || count != 1)
                return {};
            // Loopback echoes, transmit confirmations and first-frame notices are skipped until a
            // real reply comes.
            if ((m.RxStatus & (TX_INDICATION | TX_MSG_TYPE | START_OF_MESSAGE)) == 0)
                return data_of(m);
        }
    }

    VZ_ULONG device_id = 0;
};

TEST_F(HostSession, VinOverIso15765AndAnAnswerOnCan)
{
    const VZ_ULONG iso = connected(ISO15765, 500000);
    // An all-ones mask means only identifier 0x7E8 exactly matches. 0x7E0 is the identifier the
    // device sends its flow control frames on.
    PASSTHRU_MSG mask = vz::test::can_msg(ISO15765, 0xFFFFFFFF, {}, ISO15765_FRAME_PAD);
    PASSTHRU_MSG pattern = vz::test::can_msg(ISO15765, 0x7E8, {}, ISO15765_FRAME_PAD);
    PASSTHRU_MSG flow = vz::test::can_msg(ISO15765, 0x7E0, {}, ISO15765_FRAME_PAD);
    VZ_ULONG filter = 0;
    ASSERT_EQ(start_filter(iso, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &filter), STATUS_NOERROR) << error_text();
    EXPECT_NE(filter, 0u);
    const Bytes vin = exchange(iso, vz::test::can_msg(ISO15765, 0x7E0, {0x22, 0xF1, 0x90}, ISO15765_FRAME_PAD));
    // The first four bytes of each message are the CAN identifier, so the VIN reply is 4 + 20 = 24
    // bytes.
    ASSERT_EQ(vin.size(), 4 + vin_answer.size());
    EXPECT_EQ(Bytes(vin.begin() + 4, vin.end()), vin_answer);
    EXPECT_EQ(disconnect(iso), STATUS_NOERROR) << error_text();

    const VZ_ULONG can = connected(CAN, 500000);
    PASSTHRU_MSG can_mask = vz::test::can_msg(CAN, 0xFFFFFFFF), can_pattern = vz::test::can_msg(CAN, 0x7E8);
    ASSERT_EQ(start_filter(can, PASS_FILTER, &can_mask, &can_pattern, nullptr, &filter), STATUS_NOERROR)
        << error_text();
    // The request is padded to eight data bytes. In the reply, 00 00 07 E8 is identifier 0x7E8,
    // high byte first, followed by the unit's eight data bytes.
    const Bytes answer = exchange(can, vz::test::can_msg(CAN, 0x7E0, {0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(answer, (Bytes{0x00, 0x00, 0x07, 0xE8, 0x06, 0x41, 0x00, 0xBE, 0x3E, 0xB8, 0x11, 0xAA}));

    // The periodic message is started and stopped at once. Only its nonzero id and the two
    // statuses are checked, not the bus.
    PASSTHRU_MSG tester_present = vz::test::can_msg(CAN, 0x7DF, {0x02, 0x3E, 0x80, 0, 0, 0, 0, 0});
    VZ_ULONG periodic = 0;
    ASSERT_EQ(start_periodic(can, &tester_present, &periodic, 100), STATUS_NOERROR) << error_text();
    EXPECT_NE(periodic, 0u);
    EXPECT_EQ(stop_periodic(can, periodic), STATUS_NOERROR) << error_text();
    EXPECT_EQ(disconnect(can), STATUS_NOERROR) << error_text();
}

TEST_F(HostSession, ConfigurationAndDeviceIoctls)
{
    const VZ_ULONG can = connected(CAN, 500000);
    // Both items are set in one list and read back in the other order. Each value must land on its
    // own parameter, whatever the order.
    SCONFIG set[] = {{LOOPBACK, 1}, {DATA_RATE, 250000}};
    SCONFIG_LIST set_list{.NumOfParams = 2, .ConfigPtr = set};
    ASSERT_EQ(ioctl(can, SET_CONFIG, &set_list, nullptr), STATUS_NOERROR) << error_text();
    SCONFIG got[] = {{DATA_RATE, 0}, {LOOPBACK, 0}};
    SCONFIG_LIST got_list{.NumOfParams = 2, .ConfigPtr = got};
    ASSERT_EQ(ioctl(can, GET_CONFIG, &got_list, nullptr), STATUS_NOERROR) << error_text();
    EXPECT_EQ(got[0].Value, 250000u);
    EXPECT_EQ(got[1].Value, 1u);
    // A refused item is reported with its parameter's number and name.
    SCONFIG unknown[] = {{0, 0}};
    SCONFIG_LIST unknown_list{.NumOfParams = 1, .ConfigPtr = unknown};
    EXPECT_EQ(ioctl(can, SET_CONFIG, &unknown_list, nullptr), ERR_NOT_SUPPORTED);
    EXPECT_EQ(error_text(), "Invalid parameter 0:?config?");

    VZ_ULONG volts = 0;
    ASSERT_EQ(ioctl(device_id, READ_VBATT, nullptr, &volts), STATUS_NOERROR) << error_text();
    EXPECT_GT(volts, 0u);
    // The battery reading must be nonzero and a whole multiple of 100.
    EXPECT_EQ(volts % 100, 0u);

    // PART_NUMBER goes in with Value 7. It comes back unsupported, with that value untouched.
    SPARAM info[] = {{CAN_SUPPORTED, 0, 0}, {MAX_NON_VOLATILE_STORAGE, 0, 0}, {PART_NUMBER, 7, 0}};
    SPARAM_LIST info_list{.NumOfParams = 3, .ParamPtr = info};
    ASSERT_EQ(ioctl(device_id, GET_DEVICE_INFO, nullptr, &info_list), STATUS_NOERROR) << error_text();
    EXPECT_EQ(info[0].Supported, 1u);
    EXPECT_NE(info[0].Value & 0xFF, 0u);
    EXPECT_EQ(info[1].Value, 10u);
    EXPECT_EQ(info[2].Supported, 0u);
    EXPECT_EQ(info[2].Value, 7u);

    // GET_PROTOCOL_INFO takes the protocol as a pointer to its number and answers in the SPARAM
    // list.
    VZ_ULONG protocol = CAN;
    SPARAM rate[] = {{DESIRED_DATA_RATE, 500000, 0}, {TIMESTAMP_RESOLUTION, 0, 0}};
    SPARAM_LIST rate_list{.NumOfParams = 2, .ParamPtr = rate};
    ASSERT_EQ(ioctl(device_id, GET_PROTOCOL_INFO, &protocol, &rate_list), STATUS_NOERROR) << error_text();
    EXPECT_EQ(rate[0].Supported, 1u);
    EXPECT_EQ(rate[1].Value, 100u);
    EXPECT_EQ(disconnect(can), STATUS_NOERROR) << error_text();
}

TEST_F(HostSession, KLineInitialisations)
{
    const VZ_ULONG kline = connected(ISO14230, 10400);
    PASSTHRU_MSG start = msg_of(ISO14230, {0xC1, 0x33, 0xF1, 0x81});
    PASSTHRU_MSG response{};
    ASSERT_EQ(ioctl(kline, FAST_INIT, &start, &response), STATUS_NOERROR) << error_text();
    EXPECT_EQ(response.ProtocolID, static_cast<VZ_ULONG>(ISO14230));
    EXPECT_EQ(data_of(response), (Bytes{0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F}));

    // A five baud init on the same ISO 14230 channel after the fast init. This unit gives the keys
    // 8F E9.
    uint8_t address = 0x33;
    uint8_t keys[2] = {};
    SBYTE_ARRAY in{.NumOfBytes = 1, .BytePtr = &address};
    SBYTE_ARRAY out{.NumOfBytes = 2, .BytePtr = keys};
    ASSERT_EQ(ioctl(kline, FIVE_BAUD_INIT, &in, &out), STATUS_NOERROR) << error_text();
    EXPECT_EQ(out.NumOfBytes, 2u);
    EXPECT_EQ(Bytes(keys, keys + 2), (Bytes{0x8F, 0xE9}));
    // The same call with two address bytes is refused before anything is sent; exactly one is
    // required.
    in.NumOfBytes = 2;
    EXPECT_EQ(ioctl(kline, FIVE_BAUD_INIT, &in, &out), ERR_INVALID_IOCTL_VALUE);
    EXPECT_EQ(error_text(), "pInput->NumOfBytes must be equal to 1");
    EXPECT_EQ(disconnect(kline), STATUS_NOERROR) << error_text();
}

// One write of messages of different sizes, the longest with a byte at its last data position: each
// goes on the bus exactly as the host laid it out, read where the host's form puts its record.
TEST_F(HostSession, AWriteOfMessagesOfDifferentSizesReachesTheBusExactly)
{
    const VZ_ULONG vpw = connected(J1850VPW, 10400);
    // The longest message fills the whole Data array. Byte i is (i * 7 + 1) cut to eight bits: i =
    // 0 gives 01, i = 1 gives 08, and i = 40 gives 281 - 256 = 0x19. Its last byte is then
    // overwritten with A5.
    Bytes longest(sizeof(PASSTHRU_MSG::Data));
    for (size_t i = 0; i < longest.size(); ++i)
        longest[i] = static_cast<uint8_t>(i * 7 + 1);
    longest.back() = 0xA5;
    const Bytes sent[] = {{0x68, 0x6A, 0xF1, 0x01, 0x00}, longest, {0x3C}, {0x48, 0x6B, 0x10, 0x41, 0x00, 0xBE, 0x1F}};
    std::vector<PASSTHRU_MSG> messages;
    for (const Bytes& data : sent)
        messages.push_back(msg_of(J1850VPW, data));
    // Four messages go in one write; count must come back as 4.
    VZ_ULONG count = messages.size();
    ASSERT_EQ(write(vpw, messages.data(), &count, 5000), STATUS_NOERROR) << error_text();
    EXPECT_EQ(count, messages.size());
    for (const Bytes& data : sent)
        EXPECT_EQ(console->wait_for("vpw2 ", vz::test::wait_bound), "vpw2 " + console_hex(data));
#ifdef VZ_J2534_LP64
    // A TxFlags above 32 bits in the last message refuses the whole write before any of it is sent:
    // the next frame on the bus is the one written after it.
    messages.back().TxFlags = 1UL << 32;
    count = messages.size();
    EXPECT_EQ(write(vpw, messages.data(), &count, 5000), ERR_INVALID_MSG);
    // rfind with position 0 returning 0 means the text starts with the quoted sentence.
    EXPECT_EQ(error_text().rfind("Value pMsg[3].TxFlags (4294967296) is unreasonable.", 0), 0u) << error_text();
    // count comes back 0: none of the four was sent, not even the three before the bad one.
    EXPECT_EQ(count, 0u);
    count = 1;
    // Writes the one-byte 3C message alone. Seeing 3C as the next vpw2 line shows that no part of
    // the refused write reached the bus.
    ASSERT_EQ(write(vpw, &messages[2], &count, 5000), STATUS_NOERROR) << error_text();
    EXPECT_EQ(console->wait_for("vpw2 ", vz::test::wait_bound), "vpw2 " + console_hex(sent[2]));
#endif
    EXPECT_EQ(disconnect(vpw), STATUS_NOERROR) << error_text();
}

// A repeat message goes on the bus again at its interval while no answer matches its pattern.
TEST_F(HostSession, ARepeatMessageGoesOnTheBusAtItsInterval)
{
    const VZ_ULONG kline = connected(ISO14230, 10400);
    constexpr auto interval = std::chrono::milliseconds(200);
    // To an address that no unit has, so nothing answers it.
    const Bytes request = {0xC2, 0x77, 0xF1, 0x01, 0x00};
    REPEAT_MSG_SETUP setup{};
    // 200 ms between copies.
    setup.TimeInterval = interval.count();
    setup.RepeatMsgData[0] = msg_of(ISO14230, request);
    setup.RepeatMsgData[1] = msg_of(ISO14230, {0xFF, 0xFF, 0xFF, 0xFF});
    setup.RepeatMsgData[2] = msg_of(ISO14230, {0x99, 0x99, 0x99, 0x99});
    VZ_ULONG id = 0;
    ASSERT_EQ(ioctl(kline, START_REPEAT_MESSAGE, &setup, &id), STATUS_NOERROR) << error_text();
    // The wire adds the checksum byte.
    const std::string line = "kline7 " + console_hex(request);
    // Only the prefix is compared, because the wire line also carries the checksum byte. A timeout
    // gives "" through value_or and fails the comparison.
    ASSERT_EQ(console->wait_for("kline7 ", vz::test::wait_bound).value_or("").substr(0, line.size()), line);
    // Timing starts at the first copy seen, not at the START_REPEAT_MESSAGE call.
    const auto first = std::chrono::steady_clock::now();
    // Three more copies take three intervals; the bound leaves one for a late first line.
    for (int copy = 1; copy <= 3; ++copy)
        ASSERT_EQ(console->wait_for("kline7 ", vz::test::wait_bound).value_or("").substr(0, line.size()), line) << copy;
    // Three more copies span 3 × 200 = 600 ms. Requiring only 400 ms leaves one interval for a
    // first line that was read late.
    EXPECT_GE(std::chrono::steady_clock::now() - first, 2 * interval);
    // STOP_REPEAT_MESSAGE takes the id through a pointer as its input.
    EXPECT_EQ(ioctl(kline, STOP_REPEAT_MESSAGE, &id, nullptr), STATUS_NOERROR) << error_text();
    EXPECT_EQ(disconnect(kline), STATUS_NOERROR) << error_text();
}

// The callback bumps the int behind user_data. The test sets and clears it but never checks the
// count, as no frame is sent meanwhile.
void count_call(void* user_data)
{
    ++*static_cast<int*>(user_data);
}

// A progress callback that ignores its arguments and returns 0. It is only needed as a non-null
// argument.
VZ_STATUS VZ_WINAPI no_progress(void*, const char*, VZ_ULONG, VZ_ULONG)
{
    return 0;
}

TEST_F(HostSession, MakerExports)
{
    // Each export is looked up by name and typed from its declaration in velkqx32.h.
    const auto get_next = lib.bound<decltype(PassThruGetNextNorvex)>("PassThruGetNextNorvex");
    const auto read_details = lib.bound<decltype(PassThruReadDetails)>("PassThruReadDetails");
    const auto update = lib.bound<decltype(PassThruFirmwareUpdate)>("PassThruFirmwareUpdate");
    char* name = nullptr;
    char* address = nullptr;
    // version starts at 77, so the expected 0 shows that the call wrote it.
    VZ_ULONG version = 77;
    ASSERT_EQ(get_next(&name, &version, &address), STATUS_NOERROR) << error_text();
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name).rfind("Velkordrive QZ7 #123456", 0), 0u) << name;
    EXPECT_EQ(version, 0u);
    // A null name is refused as ERR_NULL_PARAMETER, with the text naming pName.
    EXPECT_EQ(update(nullptr, no_progress, nullptr), ERR_NULL_PARAMETER);
    EXPECT_EQ(error_text(), "Parameter pName cannot be NULL");
    const char* details = nullptr;
    EXPECT_EQ(read_details(nullptr, &details), ERR_NULL_PARAMETER);
    EXPECT_EQ(error_text(), "Parameter pName cannot be NULL");

    const VZ_ULONG can = connected(CAN, 500000);
    int calls = 0;
    EXPECT_EQ(set_callback(can, count_call, &calls), STATUS_NOERROR) << error_text();
    EXPECT_EQ(set_callback(can, nullptr, nullptr), STATUS_NOERROR) << error_text();
    EXPECT_EQ(disconnect(can), STATUS_NOERROR) << error_text();
}

#ifdef VZ_J2534_LP64
// A number above the 32 bits that the device and the interface hold is refused as an invalid value of
// its kind, with its whole value in the text; nothing is cut to its low bits and used.
TEST_F(HostSession, NumbersAboveThirtyTwoBitsAreRefusedNotCut)
{
    // high = 4294967296. OR-ing it onto a valid value gives a number whose low 32 bits are still
    // valid.
    constexpr VZ_ULONG high = 1UL << 32;
    const VZ_ULONG can = connected(CAN, 500000);
    PASSTHRU_MSG frame = vz::test::can_msg(CAN, 0x7E0, {0x02, 0x01, 0x00});
    PASSTHRU_MSG long_frame = frame, flagged = frame, mask = vz::test::can_msg(CAN, 0xFFFFFFFF);
    long_frame.DataSize |= high;
    flagged.TxFlags |= high;
    mask.DataSize |= high;
    PASSTHRU_MSG pattern = vz::test::can_msg(CAN, 0x7E8);
    SCONFIG rate[] = {{DATA_RATE, high | 500000}}, unknown[] = {{high | DATA_RATE, 500000}};
    SCONFIG_LIST rate_list{.NumOfParams = 1, .ConfigPtr = rate}, unknown_list{.NumOfParams = 1, .ConfigPtr = unknown};
    SPARAM info[] = {{high | CAN_SUPPORTED, 5, 1}};
    // long_list claims high | 1 = 4294967297 entries while pointing at a single SPARAM.
    SPARAM_LIST info_list{.NumOfParams = 1, .ParamPtr = info}, long_list{.NumOfParams = high | 1, .ParamPtr = info};
    VZ_ULONG id = 0;
    // Each write and read case resets one to 1 inside its lambda, since a call may change the
    // count it is given.
    VZ_ULONG one = 1;
    VZ_ULONG many = high | 1;
    PASSTHRU_MSG into{};
    const auto set_voltage = lib.bound<decltype(PassThruSetProgrammingVoltage)>("PassThruSetProgrammingVoltage");
    // The two special voltage values of PassThruSetProgrammingVoltage, which take the
    // shorted-to-ground and the switched-off paths.
    constexpr VZ_ULONG short_to_ground = 0xFFFFFFFE, voltage_off = 0xFFFFFFFF;
    struct Case {
        const char* what;
        std::function<VZ_STATUS()> call;
        VZ_STATUS code;
        std::string text; // the text, or its start when it goes on with a pointer
    };
    // Each expected text shows the full value. For example, high | ISO15765 is 4294967296 + 6 =
    // 4294967302, the baud rate is 4294967296 + 500000 = 4295467296, pin high | 12 is 4294967308,
    // and the voltage (4294967296 + 12000) / 1000 reads 4294979.296.
    const Case cases[] = {
        {"DeviceID", [&] { return close(device_id | high); }, ERR_INVALID_DEVICE_ID,
         "DeviceID " + std::to_string(device_id | high) + " is invalid"},
        {"ChannelID", [&] { return disconnect(can | high); }, ERR_INVALID_CHANNEL_ID,
         "ChannelID " + std::to_string(can | high) + " is invalid"},
        {"ProtocolID", [&] { return connect(device_id, high | ISO15765, 0, 500000, &id); }, ERR_INVALID_PROTOCOL_ID,
         "4294967302:?vendor? is an invalid ProtocolID"},
        {"BaudRate", [&] { return connect(device_id, ISO15765, 0, high | 500000, &id); }, ERR_INVALID_BAUDRATE,
         "Invalid baudrate 4295467296"},
        {"NumMsgs", [&] { return write(can, &frame, &many, 100); }, ERR_FAILED,
         "Value NumMsgs (4294967297) is unresonable."},
        {"DataSize", [&] { return write(can, &long_frame, &(one = 1), 100); }, ERR_INVALID_MSG,
         "Value pMsg[0].DataSize (4294967303) is unreasonable."},
        {"TxFlags", [&] { return write(can, &flagged, &(one = 1), 100); }, ERR_INVALID_MSG,
         "Value pMsg[0].TxFlags (4294967296) is unreasonable."},
        {"Timeout", [&] { return read(can, &into, &(one = 1), high); }, ERR_FAILED,
         "Value Timeout (4294967296) is unreasonable"},
        {"TimeInterval", [&] { return start_periodic(can, &frame, &id, high | 100); }, ERR_INVALID_TIME_INTERVAL,
         "TimeInterval (4294967396) must be between 5 and 65535"},
        {"MsgID", [&] { return stop_periodic(can, high | 1); }, ERR_INVALID_MSG_ID, "Invalid MsgID: 4294967297"},
        {"filter DataSize", [&] { return start_filter(can, PASS_FILTER, &mask, &pattern, nullptr, &id); },
         ERR_INVALID_MSG, "Value pMaskMsg->DataSize (4294967300) is unreasonable"},
        {"FilterType", [&] { return start_filter(can, high | PASS_FILTER, &pattern, &pattern, nullptr, &id); },
         ERR_FAILED, "FilterType 4294967297:?vendor? is invalid"},
        {"IoctlID", [&] { return ioctl(can, high | GET_CONFIG, &rate_list, nullptr); }, ERR_INVALID_IOCTL_ID,
         "IoctlID 4294967297:?vendor? unrecognized"},
        {"SCONFIG Value", [&] { return ioctl(can, SET_CONFIG, &rate_list, nullptr); }, ERR_INVALID_IOCTL_VALUE,
         "Value ConfigPtr[0].Value (4295467296) is unreasonable"},
        {"SCONFIG Parameter", [&] { return ioctl(can, SET_CONFIG, &unknown_list, nullptr); }, ERR_NOT_SUPPORTED,
         "Invalid parameter 4294967297:?vendor?"},
        {"SPARAM_LIST count", [&] { return ioctl(device_id, GET_DEVICE_INFO, nullptr, &long_list); }, ERR_FAILED,
         "Value NumOfParams (4294967297) is unresonable."},
        {"voltage pin", [&] { return set_voltage(device_id, high | 12, 12000); }, ERR_PIN_INVALID,
         "Pin 4294967308 cannot set a programmable voltage"},
        {"ground pin", [&] { return set_voltage(device_id, high | 15, short_to_ground); }, ERR_PIN_INVALID,
         "Pin 4294967311 cannot be shorted to ground"},
        // Such a pin carries nothing, so there is nothing to switch off.
        {"pin switched off", [&] { return set_voltage(device_id, high | 12, voltage_off); }, STATUS_NOERROR, ""},
        {"voltage", [&] { return set_voltage(device_id, 12, high | 12000); }, ERR_FAILED,
         "Specified voltage 4294979.296000 wasn't between 5.000 V and 20.000 V"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.code) << c.what;
        // Only the start of the text is compared. An empty expected text accepts any message.
        EXPECT_EQ(error_text().substr(0, c.text.size()), c.text) << c.what;
    }
    // A parameter above 32 bits is one the device does not have: not supported, its value as given.
    ASSERT_EQ(ioctl(device_id, GET_DEVICE_INFO, nullptr, &info_list), STATUS_NOERROR) << error_text();
    // Supported went in as 1 and comes back 0. Value keeps the 5 it was given.
    EXPECT_EQ(info[0].Supported, 0u);
    EXPECT_EQ(info[0].Value, 5u);
    // The channel took none of it: its rate is still the one it was connected with.
    SCONFIG got[] = {{DATA_RATE, 0}};
    SCONFIG_LIST got_list{.NumOfParams = 1, .ConfigPtr = got};
    ASSERT_EQ(ioctl(can, GET_CONFIG, &got_list, nullptr), STATUS_NOERROR) << error_text();
    EXPECT_EQ(got[0].Value, 500000u);
    EXPECT_EQ(disconnect(can), STATUS_NOERROR) << error_text();
}
#endif

} // namespace
