// The simulated device's answer to every device-level command, one row per case, seen through a raw
// client as the library would see it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/firmware_fixture.h"

using namespace std::chrono_literals;
using vz::sim::BoardState;
using vz::sim::FirmwareModel;
using vz::sim::PinPair;
using namespace vz::test;

namespace {

constexpr cValdraAddress can_resource{1, 5};
constexpr cValdraAddress kline_resource{1, 3};
constexpr cValdraAddress voltage_switch{1, 128};
constexpr cValdraAddress ground_switch{1, 129};
// The board byte is a bit mask, so 4 = 1 << 2 addresses the board in slot 2 (the one set_board(2,
// ...) fills). An address with more than one bit set, such as {3, 0}, is refused.
constexpr cValdraAddress third_board{4, 0};

// Converts words to bytes through put_u32, the same way the device lays out payload words, so
// expected payloads compare byte for byte.
Frame words(std::initializer_list<uint32_t> values)
{
    Frame out(values.size() * 4);
    size_t at = 0;
    for (const uint32_t v : values) {
        wire::put_u32(out.data() + at, v);
        at += 4;
    }
    return out;
}

// String replies end in a NUL, so the expected payload appends one after the text.
Frame operator+(Frame head, const std::string& text)
{
    head.insert(head.end(), text.begin(), text.end());
    head.push_back(0);
    return head;
}

// One board_info_size record per board, compared byte for byte against what the device reports for
// slots 0 and 2.
const Frame main_board_slot = {1, 1, 1, 1, 0x4E, 0x3D, 0x2C, 0x1B, 0xC3, 0x91, 0x4A, 0x7E,
                               0x00, 0x00, 0x02, 0x01, 0x00, 0x0A, 0x02, 0x01};
const Frame boot_code_board_slot = {5, 2, 1, 0, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55,
                                    0x00, 0x0A, 0x01, 0x01, 0x04, 0x03, 0x02, 0x01};

// A board running its boot code without valid firmware, put in slot 2 by the cases that need a
// second board.
BoardState boot_code_board()
{
    BoardState board;
    board.type = 5;
    board.status = wire::BOARDSTATUS_BOOTLOADER;
    board.bootloader_valid = true;
    board.firmware_valid = false;
    board.bootloader_crc = 0x11223344;
    board.firmware_crc = 0x55667788;
    board.bootloader_version = 0x01010A00;
    board.firmware_version = 0x01020304;
    board.strings = {{0, "QZ7SIMBOARD00003"}};
    return board;
}

// Zero-filled to the full table size with each listed slot copied to slot × board_info_size, so an
// empty list gives an all-zero table.
Frame board_table(std::initializer_list<std::pair<size_t, Frame>> slots)
{
    Frame table(wire::board_table_size, 0);
    for (const auto& [slot, bytes] : slots)
        std::copy(bytes.begin(), bytes.end(), table.begin() + slot * wire::board_info_size);
    return table;
}

// Opens the device session without opening any channels.
void session(FirmwareModel& m)
{
    m.set_device_open(true);
}

void can_channel_on_pins(FirmwareModel& m)
{
    m.update([](vz::sim::FirmwareState& s) {
        s.device_open = true;
        // The channel's value 1 holds 2, which GetChannelValue reads back.
        s.channels[can_resource] = {0, 500000, {{1, 2}}};
        s.pins[can_resource] = {6, 14};
    });
}

void kline_channel_on_pins(FirmwareModel& m)
{
    m.update([](vz::sim::FirmwareState& s) {
        s.device_open = true;
        s.channels[kline_resource] = {0, 10400, {}};
        // K-line on pins 7 and 15: ground may go on 15 but not on 7.
        s.pins[kline_resource] = {7, 15};
    });
}

void main_board_in_boot_code(FirmwareModel& m)
{
    m.set_board_status(0, wire::BOARDSTATUS_BOOTLOADER);
}

struct CommandCase {
    const char* name;
    // A null setup or effect leaves the default model and skips the after-check.
    void (*setup)(FirmwareModel&);
    uint16_t command;
    cValdraAddress to;
    std::vector<uint32_t> body;
    int32_t status;
    // The reply's bytes from 20 on; for an error only its status and a NUL-terminated text are checked.
    Frame payload;
    void (*effect)(const FirmwareModel&);
};

const CommandCase command_cases[] = {
    {"EchoAnswers", nullptr, wire::cEchoPacket, main_board, {}, 0, {}, nullptr},
    {"EchoAnswersInBootCode", main_board_in_boot_code, wire::cEchoPacket, main_board, {}, 0, {}, nullptr},
    {"BoardTableHasEightSlots", [](FirmwareModel& m) { m.set_board(2, boot_code_board()); }, wire::cGetBoardInfo,
     main_board, {}, 0, board_table({{0, main_board_slot}, {2, boot_code_board_slot}}), nullptr},
    {"BoardTableOfNoBoards", [](FirmwareModel& m) { m.set_board(0, {}); }, wire::cGetBoardInfo, main_board, {}, 0,
     board_table({}), nullptr},
    {"StartFirmwareFromBootCode", main_board_in_boot_code, wire::cJumpToFirmware, main_board, {}, 0, {},
     [](const FirmwareModel& m) { EXPECT_EQ(m.board(0).status, wire::BOARDSTATUS_FIRMWARE); }},
    {"StartFirmwareAlreadyRunning", nullptr, wire::cJumpToFirmware, main_board, {}, wire::eFailed, {}, nullptr},
    {"StartFirmwareWithoutValidFirmware",
     [](FirmwareModel& m) {
         m.update([](vz::sim::FirmwareState& s) {
             s.boards[0].status = wire::BOARDSTATUS_BOOTLOADER;
             s.boards[0].firmware_valid = false;
         });
     },
     wire::cJumpToFirmware, main_board, {}, 770, {},
     [](const FirmwareModel& m) { EXPECT_EQ(m.board(0).status, wire::BOARDSTATUS_BOOTLOADER); }},
    {"ResetAnswers", nullptr, wire::cResetBoard, main_board, {}, 0, {}, nullptr},
    {"OpenDeviceStartsSession", nullptr, wire::cOpenDevice, main_board, {}, 0, {},
     [](const FirmwareModel& m) { EXPECT_TRUE(m.device_open()); }},
    {"OpenDeviceEndsEarlierSession", can_channel_on_pins, wire::cOpenDevice, main_board, {}, 0, {},
     [](const FirmwareModel& m) {
         EXPECT_TRUE(m.device_open());
         EXPECT_TRUE(m.channels().empty());
         EXPECT_TRUE(m.pins().empty());
     }},
    {"OpenDeviceWithoutVehicleVoltage", [](FirmwareModel& m) { m.set_vehicle_voltage(0); }, wire::cOpenDevice,
     main_board, {}, wire::eVbattLoss, {}, [](const FirmwareModel& m) { EXPECT_FALSE(m.device_open()); }},
    {"OpenDeviceWithBrownoutValueZero", [](FirmwareModel& m) { m.set_value(0, wire::value_brownout, 0); },
     wire::cOpenDevice, main_board, {}, wire::eVbattLoss, {}, nullptr},
    {"OpenDeviceInBootCode", main_board_in_boot_code, wire::cOpenDevice, main_board, {}, wire::eFailed, {},
     [](const FirmwareModel& m) { EXPECT_FALSE(m.device_open()); }},
    {"CloseDeviceClosesEverything",
     [](FirmwareModel& m) {
         can_channel_on_pins(m);
         m.update([](vz::sim::FirmwareState& s) {
             s.pins[voltage_switch] = {12, 0};
             s.programming_voltage_mv = 12000;
         });
     },
     wire::cCloseDevice, main_board, {}, 0, {},
     [](const FirmwareModel& m) {
         EXPECT_FALSE(m.device_open());
         EXPECT_TRUE(m.channels().empty());
         EXPECT_TRUE(m.pins().empty());
         EXPECT_EQ(m.programming_voltage(), 0u);
     }},
    {"OpenChannelAtResource", session, wire::cOpenChannel, can_resource, {0x800, 500000}, 0, {},
     [](const FirmwareModel& m) {
         const auto channel = m.channel(can_resource);
         ASSERT_TRUE(channel.has_value());
         EXPECT_EQ(channel->connect_flags, 0x800u);
         EXPECT_EQ(channel->baud_rate, 500000u);
     }},
    {"OpenChannelTwice", can_channel_on_pins, wire::cOpenChannel, can_resource, {0, 500000}, 20, {}, nullptr},
    {"OpenChannelAtBoard", session, wire::cOpenChannel, main_board, {0, 500000}, 2, {}, nullptr},
    {"OpenChannelAtVoltageSwitch", session, wire::cOpenChannel, voltage_switch, {0, 500000}, 2, {}, nullptr},
    {"OpenChannelBeforeOpenDevice", nullptr, wire::cOpenChannel, can_resource, {0, 500000}, 8, {},
     [](const FirmwareModel& m) { EXPECT_TRUE(m.channels().empty()); }},
    {"OpenChannelOnMissingBoard", session, wire::cOpenChannel, {2, 5}, {0, 500000}, wire::eFailed, {}, nullptr},
    {"OpenChannelOnBoardInBootCode",
     [](FirmwareModel& m) {
         session(m);
         m.set_board(2, boot_code_board());
     },
     wire::cOpenChannel, {4, 5}, {0, 500000}, wire::eFailed, {}, nullptr},
    {"CloseChannelSwitchesItsPinsOff", can_channel_on_pins, wire::cCloseChannel, can_resource, {}, 0, {},
     [](const FirmwareModel& m) {
         EXPECT_FALSE(m.channel(can_resource).has_value());
         EXPECT_TRUE(m.pins().empty());
     }},
    {"CloseChannelNotOpen", session, wire::cCloseChannel, can_resource, {}, 2, {}, nullptr},
    {"SetPinOn",
     [](FirmwareModel& m) {
         can_channel_on_pins(m);
         m.update([](vz::sim::FirmwareState& s) { s.pins.clear(); });
     },
     wire::cSetPin, can_resource, {1, 6, 14}, 0, {},
     [](const FirmwareModel& m) { EXPECT_EQ(m.pins().at(can_resource), (PinPair{6, 14})); }},
    {"SetPinOff", can_channel_on_pins, wire::cSetPin, can_resource, {0, 6, 14}, 0, {},
     [](const FirmwareModel& m) { EXPECT_TRUE(m.pins().empty()); }},
    {"SetPinOffOtherPins", can_channel_on_pins, wire::cSetPin, can_resource, {0, 3, 11}, 514, {}, nullptr},
    {"SetPinHeldByAnotherChannel",
     [](FirmwareModel& m) {
         can_channel_on_pins(m);
         m.update([](vz::sim::FirmwareState& s) { s.channels[{1, 21}] = {}; });
     },
     wire::cSetPin, {1, 21}, {1, 3, 14}, wire::ePinConflict, {},
     [](const FirmwareModel& m) { EXPECT_EQ(m.pins().count({1, 21}), 0u); }},
    {"SetPinIdThatDoesNotExist", can_channel_on_pins, wire::cSetPin, can_resource, {1, 6, 30}, wire::ePinNotSupported,
     {}, nullptr},
    {"SetPinWithoutPinA", can_channel_on_pins, wire::cSetPin, can_resource, {1, 0, 14}, wire::ePinNotSupported, {},
     nullptr},
    {"SetPinWithoutChannel", session, wire::cSetPin, can_resource, {1, 6, 14}, 2, {}, nullptr},
    {"SetPinOnWordNeitherOnNorOff", can_channel_on_pins, wire::cSetPin, can_resource, {2, 6, 14}, 514, {}, nullptr},
    {"ProgrammingVoltageOnPin", session, wire::cSetPin, voltage_switch, {1, 12, 0}, 0, {},
     [](const FirmwareModel& m) { EXPECT_EQ(m.pins().at(voltage_switch), (PinPair{12, 0})); }},
    {"ProgrammingVoltageOnChannelPin", can_channel_on_pins, wire::cSetPin, voltage_switch, {1, 6, 0},
     wire::ePinConflict, {}, nullptr},
    {"GroundOnKLineSecondLine", kline_channel_on_pins, wire::cSetPin, ground_switch, {1, 15, 0}, 0, {}, nullptr},
    {"GroundOnKLineFirstLine", kline_channel_on_pins, wire::cSetPin, ground_switch, {1, 7, 0}, wire::ePinConflict,
     {}, nullptr},
    {"GetBrownoutValue", nullptr, wire::cGetValue, main_board, {wire::value_brownout}, 0,
     words({wire::value_brownout, 1}), nullptr},
    {"GetBrownoutValueWithoutVehicleVoltage", [](FirmwareModel& m) { m.set_vehicle_voltage(0); }, wire::cGetValue,
     main_board, {wire::value_brownout}, 0, words({wire::value_brownout, 0}), nullptr},
    {"GetVehicleVoltage", [](FirmwareModel& m) { m.set_vehicle_voltage(13800); }, wire::cGetValue, main_board,
     {wire::value_vehicle_voltage}, 0, words({wire::value_vehicle_voltage, 13800}), nullptr},
    {"GetFirmwareVersion", nullptr, wire::cGetValue, main_board, {wire::value_firmware_version}, 0,
     words({wire::value_firmware_version, 0x01020A00}), nullptr},
    {"GetBootCodeVersionInBootCode", main_board_in_boot_code, wire::cGetValue, main_board,
     {wire::value_bootloader_version}, 0, words({wire::value_bootloader_version, 0x01020000}), nullptr},
    {"GetVersionOfAnotherBoard", [](FirmwareModel& m) { m.set_board(2, boot_code_board()); }, wire::cGetValue,
     third_board, {wire::value_firmware_version}, 0, words({wire::value_firmware_version, 0x01020304}), nullptr},
    {"GetValueSetByTest", [](FirmwareModel& m) { m.set_value(0, 56, 0xCAFE); }, wire::cGetValue, main_board, {56}, 0,
     words({56, 0xCAFE}), nullptr},
    {"GetUnknownValue", nullptr, wire::cGetValue, main_board, {999}, wire::eNotSupported, {}, nullptr},
    {"GetChannelValue", can_channel_on_pins, wire::cGetValue, can_resource, {1}, 0, words({1, 2}), nullptr},
    {"GetChannelValueNeverSet", can_channel_on_pins, wire::cGetValue, can_resource, {7}, wire::eNotSupported, {},
     nullptr},
    {"GetValueOfClosedChannel", session, wire::cGetValue, can_resource, {1}, 2, {}, nullptr},
    {"SetProgrammingVoltageLevel", session, wire::cSetValue, main_board, {wire::value_programming_voltage, 20000}, 0,
     {}, [](const FirmwareModel& m) { EXPECT_EQ(m.programming_voltage(), 20000u); }},
    {"SetProgrammingVoltageOff",
     [](FirmwareModel& m) {
         session(m);
         m.update([](vz::sim::FirmwareState& s) { s.programming_voltage_mv = 12000; });
     },
     wire::cSetValue, main_board, {wire::value_programming_voltage, 0}, 0, {},
     [](const FirmwareModel& m) { EXPECT_EQ(m.programming_voltage(), 0u); }},
    {"SetProgrammingVoltageBelowRange", session, wire::cSetValue, main_board, {wire::value_programming_voltage, 4999},
     wire::eInvalidIoctlValue, {}, [](const FirmwareModel& m) { EXPECT_EQ(m.programming_voltage(), 0u); }},
    {"SetProgrammingVoltageAboveRange", session, wire::cSetValue, main_board,
     {wire::value_programming_voltage, 20001}, wire::eInvalidIoctlValue, {}, nullptr},
    {"SetReadOnlyBoardValue", session, wire::cSetValue, main_board, {wire::value_brownout, 0}, wire::eNotSupported,
     {}, nullptr},
    {"SetValueBeforeOpenDevice", nullptr, wire::cSetValue, main_board, {wire::value_programming_voltage, 12000}, 8,
     {}, nullptr},
    {"SetChannelValue", can_channel_on_pins, wire::cSetValue, can_resource, {71, 1}, 0, {},
     [](const FirmwareModel& m) { EXPECT_EQ(m.channel(can_resource)->values.at(71), 1u); }},
    {"GetSerialNumber", nullptr, wire::cGetString, main_board, {wire::string_serial_number}, 0,
     words({wire::string_serial_number}) + "QZ7SIM0000000001", nullptr},
    {"GetSerialNumberOfAnotherBoard", [](FirmwareModel& m) { m.set_board(2, boot_code_board()); }, wire::cGetString,
     third_board, {wire::string_serial_number}, 0, words({wire::string_serial_number}) + "QZ7SIMBOARD00003",
     nullptr},
    {"GetStringSetByTest", [](FirmwareModel& m) { m.set_string(0, wire::string_bluetooth_info, "BT \xE9"); },
     wire::cGetString, main_board, {wire::string_bluetooth_info}, 0,
     words({wire::string_bluetooth_info}) + "BT \xE9", nullptr},
    {"GetUnknownString", nullptr, wire::cGetString, main_board, {9}, wire::eNotSupported, {}, nullptr},
    {"GetStringOfMissingBoard", nullptr, wire::cGetString, third_board, {0}, wire::eFailed, {}, nullptr},
    {"GetNonVolatileWord", [](FirmwareModel& m) { m.set_nv_word(12, 0xA5A51234); }, wire::cGetData, main_board,
     {wire::nv_store_select, 12, 4}, 0, words({12, 4, 0xA5A51234}), nullptr},
    {"GetNonVolatileOutsideStore", nullptr, wire::cGetData, main_board, {wire::nv_store_select, 254, 4}, 514, {},
     nullptr},
    {"GetNonVolatileOfOtherStore", nullptr, wire::cGetData, main_board, {2, 4, 4}, 514, {}, nullptr},
    {"SetNonVolatileWord", nullptr, wire::cSetData, main_board, {wire::nv_store_select, 40, 4, wire::nv_write_guard,
     0x01020304}, 0, {}, [](const FirmwareModel& m) { EXPECT_EQ(m.nv_word(40), 0x01020304u); }},
    {"SetNonVolatileWithWrongGuard", nullptr, wire::cSetData, main_board,
     {wire::nv_store_select, 40, 4, wire::nv_write_guard ^ 1, 0x01020304}, wire::eFailed, {},
     [](const FirmwareModel& m) { EXPECT_EQ(m.nv_word(40), 0u); }},
    {"SetNonVolatileLongerThanRequest", nullptr, wire::cSetData, main_board,
     {wire::nv_store_select, 40, 8, wire::nv_write_guard, 0x01020304}, 515, {}, nullptr},
    {"UnprotectBootCode", [](FirmwareModel& m) { m.set_board(2, boot_code_board()); }, wire::cUnprotectBootloader,
     main_board, {3, wire::unprotect_guard_first, wire::unprotect_guard_second}, 0, {},
     [](const FirmwareModel& m) { EXPECT_TRUE(m.board(2).bootloader_unprotected); }},
    {"UnprotectBootCodeWithWrongGuards", nullptr, wire::cUnprotectBootloader, main_board,
     {1, wire::unprotect_guard_second, wire::unprotect_guard_first}, 773, {},
     [](const FirmwareModel& m) { EXPECT_FALSE(m.board(0).bootloader_unprotected); }},
    {"UnprotectBootCodeOfMissingBoard", nullptr, wire::cUnprotectBootloader, main_board,
     {2, wire::unprotect_guard_first, wire::unprotect_guard_second}, 768, {}, nullptr},
    {"RequestShorterThanItsLayout", nullptr, wire::cGetValue, main_board, {}, 515, {}, nullptr},
    {"CommandTheDeviceDoesNotKnow", nullptr, wire::cGetDeviceConfiguration, main_board, {}, wire::eNotSupported, {},
     nullptr},
    {"AddressWithSeveralBoardBits", nullptr, wire::cEchoPacket, {3, 0}, {}, wire::eFailed, {}, nullptr},
};

// Lets gtest print a case by its name, not its raw bytes, when a parameterized test fails.
void PrintTo(const CommandCase& c, std::ostream* out)
{
    *out << c.name;
}

// request_frame takes an initializer list, so body words held in a vector are appended here one
// word at a time.
Frame request_of(const CommandCase& c, uint16_t tid)
{
    Frame frame = request_frame(c.command, c.to, tid);
    for (const uint32_t word : c.body) {
        frame.resize(frame.size() + 4);
        wire::put_u32(frame.data() + frame.size() - 4, word);
    }
    return frame;
}

class FirmwareCommandTest : public FirmwareTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(FirmwareCommandTest, AnswersFromTheModel)
{
    const CommandCase& c = GetParam();
    if (c.setup)
        c.setup(model());
    const uint16_t tid = 0x37;
    const Frame reply = ask(request_of(c, tid));
    ASSERT_GE(reply.size(), wire::response_header_size);

    const wire::cWireHeader header = wire::cWireHeader::read(reply.data());
    EXPECT_EQ(header.command, c.command | wire::reply_bit);
    EXPECT_EQ(header.maj_tid, tid);
    EXPECT_EQ(header.destination, wire::pc_address);
    EXPECT_EQ(header.source, c.to);
    // The word at byte 16 has to be zero in every reply.
    EXPECT_EQ(wire::get_u32(reply.data() + 16), 0u);
    EXPECT_EQ(reply_status(reply), c.status);
    const Frame payload = reply_payload(reply);
    if (c.status == 0) {
        EXPECT_EQ(payload, c.payload);
    } else {
        // An error payload must end in its only NUL, so "x" plus NUL (2 bytes) is the shortest
        // that passes.
        ASSERT_GE(payload.size(), 2u) << "an error carries a text";
        EXPECT_EQ(payload.back(), 0);
        EXPECT_EQ(std::find(payload.begin(), payload.end(), 0), payload.end() - 1);
    }
    if (c.effect)
        c.effect(model());
}

// The name generator uses each case's name, so names have to stay unique and be valid gtest
// identifiers.
INSTANTIATE_TEST_SUITE_P(Commands, FirmwareCommandTest, ::testing::ValuesIn(command_cases),
                         [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

TEST_F(FirmwareTest, ReplyGoesBackToTheRequestsSource)
{
    // The source is changed to board 0 resource 7, and the reply must go there rather than to the
    // usual PC address.
    Frame request = request_frame(wire::cEchoPacket, main_board, 9);
    request[wire::off_src_board] = 0;
    request[wire::off_src_resource] = 7;
    const Frame reply = ask(request);
    ASSERT_GE(reply.size(), wire::header_size);
    EXPECT_EQ(wire::cWireHeader::read(reply.data()).destination, (cValdraAddress{0, 7}));
}

TEST_F(FirmwareTest, FramesTooShortForAHeaderGoUnanswered)
{
    // The 11-byte frame is too short for a header. The first reply read carries tid 5, so the
    // short frame produced none.
    ASSERT_TRUE(client->send(Frame(11, 0x0C)));
    const Frame reply = ask(request_frame(wire::cEchoPacket, main_board, 5));
    ASSERT_GE(reply.size(), wire::header_size);
    EXPECT_EQ(wire::get_u16(reply.data() + wire::off_maj_tid), 5);
}

TEST_F(FirmwareTest, ChannelLifeAsTheLibraryRunsIt)
{
    const struct Step {
        Frame request;
        int32_t status;
    } steps[] = {
        {request_frame(wire::cOpenDevice, main_board, 1), 0},
        {request_frame(wire::cOpenChannel, can_resource, 2, {0, 500000}), 0},
        {request_frame(wire::cSetPin, can_resource, 3, {1, 6, 14}), 0},
        {request_frame(wire::cOpenChannel, {1, 21}, 4, {0, 500000}), 0},
        {request_frame(wire::cSetPin, {1, 21}, 5, {1, 6, 14}), wire::ePinConflict},
        {request_frame(wire::cCloseChannel, {1, 21}, 6), 0},
        {request_frame(wire::cCloseChannel, can_resource, 7), 0},
        {request_frame(wire::cOpenChannel, {1, 21}, 8, {0, 500000}), 0},
        {request_frame(wire::cSetPin, {1, 21}, 9, {1, 6, 14}), 0},
        {request_frame(wire::cCloseDevice, main_board, 10), 0},
    };
    for (const Step& step : steps) {
        const Frame reply = ask(step.request);
        ASSERT_GE(reply.size(), wire::response_header_size);
        EXPECT_EQ(reply_status(reply), step.status) << "step with tid " << wire::get_u16(reply.data() + 6);
    }
    // Closing the device removes every channel still open.
    EXPECT_TRUE(model().channels().empty());
}

TEST_F(FirmwareTest, DeviceFramesCarryTransactionIdZero)
{
    const uint8_t data[] = {0x07, 0xE8, 0x02, 0x41};
    const Frame frames[] = {
        vz::sim::indication_frame(can_resource, wire::iMsgTxDone, 0x01020304, 1),
        vz::sim::inbound_data_frame(can_resource, 0x40000000, 0x11223344, data, sizeof data),
    };
    // Both frames are sent before reading, and they arrive in the order they were sent.
    for (const Frame& frame : frames)
        ASSERT_TRUE(firmware->send_unsolicited(frame));

    const std::optional<Frame> indication = client->receive();
    ASSERT_TRUE(indication.has_value());
    EXPECT_EQ(*indication, (Frame{0, 0, 1, 5, 0x0A, 0, 0, 0, 1, 0, 0, 0, 6, 1, 0, 0, 4, 3, 2, 1}));
    const std::optional<Frame> inbound = client->receive();
    ASSERT_TRUE(inbound.has_value());
    EXPECT_EQ(*inbound, (Frame{0, 0, 1, 5, 0x09, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x44, 0x33, 0x22, 0x11,
                               4, 0, 4, 0, 0x07, 0xE8, 0x02, 0x41}));
}

TEST_F(FirmwareTest, AnswerWithoutAConnection)
{
    const Frame reply = firmware->answer(request_frame(wire::cGetValue, main_board, 3, {wire::value_brownout}));
    // Twenty bytes of header and status, then the value's id and its value.
    ASSERT_EQ(reply.size(), 28u);
    EXPECT_EQ(wire::get_u32(reply.data() + 24), 1u);
    // A frame too short for a header gets an empty answer.
    EXPECT_TRUE(firmware->answer(Frame(11, 0)).empty());
}

} // namespace
