/*
 * Checks the writers and lookups that turn device status codes, board types and statuses, pins,
 * connection states, board addresses and command codes into logged text of the form value:name.
 * Most cases run a writer through the shared WrittenCase table and the written helper, which
 * writes one value on a fresh stream and returns the text. Each table probes the edges of each
 * named run and the value just past it, so a shifted boundary shows as a wrong name or a missing
 * bracketed placeholder. The later tests check which writers keep the caller's stream format, how
 * wfmt prints the value kinds under any conversion, and the firmware error form.
 */
#include "passthru/common/device_names.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>

#include "passthru/common/format.h"
#include "written_names.h"

namespace {

using names_test::Writer;
using names_test::written;
using names_test::WrittenCase;

// write_device_retval takes an int32_t, so this adapter gives it the uint32_t Writer signature the
// table needs; 0xFFFFFFFF wraps to -1 and is still written as 4294967295.
std::wostream& write_retval_unsigned(std::wostream& out, uint32_t status)
{
    return write_device_retval(out, static_cast<int32_t>(status));
}

TEST(DeviceNames, WritersNameValuesAndTheirGaps)
{
    // Board types and board addresses keep only their low 8 bits, so 0x101 is written as type 1
    // and 0x140 as address 40. An address is named only when it has exactly one bit set, and bit
    // n-1 is board n (0x04 is board-3), while 0 is the PC. So 0x03 and 0xFF fall back to ?board?,
    // and every address is written as two lowercase hex digits.
    const WrittenCase cases[] = {
        // device status codes: each run's edges and the gaps between runs
        {write_retval_unsigned, 0, L"0:eSuccess"},
        {write_retval_unsigned, 7, L"7:eFailed"},
        {write_retval_unsigned, 26, L"26:eInvalidDeviceId"},
        {write_retval_unsigned, 27, L"27:?retval?"},
        {write_retval_unsigned, 255, L"255:?retval?"},
        {write_retval_unsigned, 256, L"256:eMsgQueued"},
        {write_retval_unsigned, 266, L"266:iMsgTxDonePeriodic"},
        {write_retval_unsigned, 267, L"267:?retval?"},
        {write_retval_unsigned, 268, L"268:eMsgDiscardedNoFlowFilter"},
        {write_retval_unsigned, 281, L"281:iMsgRxQueueOvflw"},
        {write_retval_unsigned, 282, L"282:?retval?"},
        {write_retval_unsigned, 283, L"283:iMsgAddressLost"},
        {write_retval_unsigned, 292, L"292:iMsgConnLost"},
        {write_retval_unsigned, 293, L"293:?retval?"},
        {write_retval_unsigned, 511, L"511:?retval?"},
        {write_retval_unsigned, 512, L"512:eInvalidId"},
        {write_retval_unsigned, 517, L"517:ePinConflict"},
        {write_retval_unsigned, 522, L"522:eVbattLoss"},
        {write_retval_unsigned, 523, L"523:?retval?"},
        {write_retval_unsigned, 768, L"768:eReflashNoBoard"},
        {write_retval_unsigned, 773, L"773:eReflashInvalidParameter"},
        {write_retval_unsigned, 774, L"774:?retval?"},
        {write_retval_unsigned, 0xFFFF, L"65535:?retval?"},
        {write_retval_unsigned, 0x10000, L"65536:eAddressNotClaimed"},
        {write_retval_unsigned, 0x10002, L"65538:eResourceInUse"},
        {write_retval_unsigned, 0x10003, L"65539:?retval?"},
        {write_retval_unsigned, 0xFFFFFFFF, L"4294967295:?retval?"},
        // board types, log form: the 8-bit value only
        {write_board_type, 0, L"0:No Board Present"},
        {write_board_type, 1, L"1:Velkordrive QZ7"},
        {write_board_type, 7, L"7:Ostrel"},
        {write_board_type, 11, L"11:KX4410"},
        {write_board_type, 12, L"12:?board?"},
        {write_board_type, 14, L"14:?board?"},
        {write_board_type, 255, L"255:?board?"},
        {write_board_type, 0x101, L"1:Velkordrive QZ7"},
        // board status
        {write_board_status, 0, L"0:BOARDSTATUS_UNKNOWN"},
        {write_board_status, 1, L"1:BOARDSTATUS_FIRMWARE"},
        {write_board_status, 2, L"2:BOARDSTATUS_BOOTLOADER"},
        {write_board_status, 3, L"3:BOARDSTATUS_SLEEP"},
        {write_board_status, 4, L"4:?status?"},
        {write_board_status, 255, L"255:?status?"},
        // pins
        {write_pin_id, 0, L"0:unused"},
        {write_pin_id, 1, L"1:j1962_pin1"},
        {write_pin_id, 14, L"14:j1962_pin14"},
        {write_pin_id, 16, L"16:j1962_pin16"},
        {write_pin_id, 17, L"17:j1962_ext"},
        {write_pin_id, 18, L"18:j1939_pinA"},
        {write_pin_id, 25, L"25:j1939_pinH"},
        {write_pin_id, 26, L"26:j1939_pinJ"},
        {write_pin_id, 27, L"27:j1708_pinA"},
        {write_pin_id, 28, L"28:j1708_pinB"},
        {write_pin_id, 29, L"29:cec1_pinA"},
        {write_pin_id, 30, L"30:?pin?"},
        {write_pin_id, 0xFFFFFFFF, L"4294967295:?pin?"},
        // connection state
        {write_device_state, 0, L"0:DEVICE_NOT_CONNECTED"},
        {write_device_state, 1, L"1:DEVICE_CONNECTED"},
        {write_device_state, 2, L"2:DEVICE_CONNECTION_BROKEN"},
        {write_device_state, 3, L"3:?status?"},
        // board addresses: two hex digits always
        {write_board_address, 0x00, L"00:board-PC"},
        {write_board_address, 0x01, L"01:board-1"},
        {write_board_address, 0x02, L"02:board-2"},
        {write_board_address, 0x04, L"04:board-3"},
        {write_board_address, 0x08, L"08:board-4"},
        {write_board_address, 0x10, L"10:board-5"},
        {write_board_address, 0x20, L"20:board-6"},
        {write_board_address, 0x40, L"40:board-7"},
        {write_board_address, 0x80, L"80:board-8"},
        {write_board_address, 0x03, L"03:?board?"},
        {write_board_address, 0xFF, L"ff:?board?"},
        {write_board_address, 0x140, L"40:board-7"},
    };
    // The value is streamed with a failure, so the failing case can be told apart from the others.
    for (const WrittenCase& c : cases)
        EXPECT_EQ(written(c.writer, c.value), c.text) << c.value;
}

// A reply code is its command code plus 0x8000, as 0x0003 and 0x8003 show. Still, many commands
// have no named reply (0x8000 to 0x8002 are unnamed), and only the low 16 bits are looked up, so
// 0x00010003 names the same command as 0x0003.
TEST(DeviceNames, CommandsAndReplies)
{
    const struct {
        uint32_t command;
        const wchar_t* name;
    } cases[] = {
        {0x0000, L"cPrintDebugText"}, {0x0003, L"cOpenDevice"}, {0x0012, L"cSetPin"},
        {0x0015, L"cGetData"},        {0x0016, L"?cmd?"},       {0x00FF, L"?cmd?"},
        {0x0100, L"cEchoPacket"},     {0x0109, L"cGetBoardInfo"}, {0x010D, L"cBrownoutIndication"},
        {0x010E, L"?cmd?"},           {0x0111, L"?cmd?"},       {0x0112, L"cUpdateBTModule"},
        {0x0113, L"?cmd?"},           {0x8000, L"?cmd?"},       {0x8001, L"?cmd?"},
        {0x8002, L"?cmd?"},           {0x8003, L"cOpenDeviceResp"}, {0x8004, L"?cmd?"},
        {0x8005, L"cCloseDeviceResp"}, {0x8008, L"cOutboundDataResp"}, {0x8009, L"?cmd?"},
        {0x800A, L"?cmd?"},           {0x800B, L"cSetValueResp"}, {0x800E, L"cTableRemoveEntryResp"},
        {0x800F, L"?cmd?"},           {0x8010, L"cTableClearResp"}, {0x8015, L"cGetDataResp"},
        {0x8016, L"?cmd?"},           {0x8100, L"?cmd?"},       {0x8101, L"?cmd?"},
        {0x8102, L"cResetBoardResp"}, {0x8103, L"cJumpToFirmwareResp"}, {0x8104, L"?cmd?"},
        {0x8108, L"?cmd?"},           {0x8109, L"cGetBoardInfoResp"}, {0x810C, L"cUnprotectBootloaderResp"},
        {0x810D, L"?cmd?"},           {0x8112, L"cUpdateBTModuleResp"}, {0x8118, L"?cmd?"},
        {0xFFFF, L"?cmd?"},
        // only the low 16 bits count
        {0x00010003, L"cOpenDevice"}, {0xFFFF8003, L"cOpenDeviceResp"},
    };
    // The command is shown in hex on failure to match the table's notation.
    for (const auto& c : cases)
        EXPECT_STREQ(device_command_name(c.command), c.name) << std::hex << c.command;
}

// The log name and the display name come from different tables. Types 12 and 14 have only a
// display name, while the display form turns 0 and every unnamed type into "Unknown" instead of a
// placeholder. 0x10C is cut to its low byte, 12, so it shows as that type's display name.
TEST(DeviceNames, BoardTypesShowDifferentlyInTheSelectionDialog)
{
    const struct {
        uint32_t type;
        const wchar_t* log_name;
        const wchar_t* display_name;
    } cases[] = {
        {0, L"No Board Present", L"Unknown"},
        {1, L"Velkordrive QZ7", L"Velkordrive QZ7"},
        {2, L"Velkordrive RA", L"Velkordrive RA"},
        {6, L"Velkordrive RE", L"Velkordrive RE"},
        {8, L"Velkordrive RF", L"Velkordrive RF"},
        {9, L"SylmoraPlus", L"SylmoraPlus"},
        {10, L"Velkordrive QZ7-BT", L"Velkordrive QZ7-BT"},
        {11, L"KX4410", L"KX4410"},
        {12, L"?board?", L"WB5Duo"},
        {13, L"?board?", L"Unknown"},
        {14, L"?board?", L"Velkordrive RG"},
        {15, L"?board?", L"Unknown"},
        {255, L"?board?", L"Unknown"},
        {0x10C, L"?board?", L"WB5Duo"},
    };
    // Both names are checked for each type, so a type dropped from one table but not the other
    // still fails.
    for (const auto& c : cases) {
        EXPECT_STREQ(board_type_name(c.type), c.log_name) << c.type;
        EXPECT_STREQ(board_type_display_name(c.type), c.display_name) << c.type;
    }
}

// board_number_from_bit maps the single bit 1 << (n - 1) back to n, so 0x08 gives 4. Zero or
// several set bits (0x03, 0x41, 0xFF) give 0.
TEST(DeviceNames, BoardNumberOfEachSingleBit)
{
    for (int number = 1; number <= 8; ++number)
        EXPECT_EQ(board_number_from_bit(static_cast<uint8_t>(1u << (number - 1))), number);
    for (uint8_t not_one_bit : {0x00, 0x03, 0x41, 0xFF})
        EXPECT_EQ(board_number_from_bit(not_one_bit), 0) << int(not_one_bit);
}

// The address writer uses its own two-digit lowercase hex with '0' fill, then restores whatever
// base, fill and case the stream had before.
TEST(DeviceNames, BoardAddressLeavesTheStreamFormatAsItWas)
{
    // The unhandled-frame dump writes in hex with '0' fill around the address.
    std::wostringstream hex_dump;
    hex_dump << std::hex << std::setfill(L'0');
    // The hex base and '0' fill set before the call still apply afterwards, so 0xA at width 2
    // comes out as "0a".
    write_board_address(hex_dump, 0x04) << L" r=$" << std::setw(2) << 0xA;
    EXPECT_EQ(hex_dump.str(), L"04:board-3 r=$0a");

    std::wostringstream plain;
    // In a default stream, 255 stays decimal and width 4 pads 7 with spaces, so the writer left no
    // hex or '0' fill behind.
    write_board_address(plain, 0x80) << L' ' << 255 << L' ' << std::setw(4) << 7;
    EXPECT_EQ(plain.str(), L"80:board-8 255    7");

    std::wostringstream upper;
    upper << std::uppercase << std::showbase << std::hex;
    // 0x0A has two bits set and gets ?board?. The address digits ignore uppercase and showbase,
    // yet the following 255 still picks both up and prints as 0XFF.
    write_board_address(upper, 0x0A) << L' ' << 255;
    EXPECT_EQ(upper.str(), L"0a:?board? 0XFF");
}

// Unlike the board address, the status number follows the stream's hex base: 0x10002 prints as
// 10002, with its name unchanged.
TEST(DeviceNames, NumbersFollowTheStreamsBase)
{
    std::wostringstream out;
    out << std::hex;
    write_device_retval(out, 0x10002) << L' ';
    out << device_command_name(0x8003);
    EXPECT_EQ(out.str(), L"10002:eResourceInUse cOpenDeviceResp");
}

// Each kind prints its own value:name form whatever conversion the format uses. DeviceStatus{-1}
// is written as the unsigned 4294967295.
TEST(DeviceNames, FormattedValueKindsPrintTheirOwnFormAtAnyConversion)
{
    for (const wchar_t* format : {L"%s", L"%d", L"%u", L"%lu", L"%x"}) {
        SCOPED_TRACE(testing::Message() << format);
        EXPECT_EQ(wfmt(format, DeviceStatus{522}), L"522:eVbattLoss");
        EXPECT_EQ(wfmt(format, DeviceStatus{-1}), L"4294967295:?retval?");
        EXPECT_EQ(wfmt(format, BoardAddress{0x40}), L"40:board-7");
        EXPECT_EQ(wfmt(format, PinId{14}), L"14:j1962_pin14");
        EXPECT_EQ(wfmt(format, ConnectionState{2}), L"2:DEVICE_CONNECTION_BROKEN");
    }
    // Several values in one format each take their own form, with the surrounding text left as it
    // is.
    EXPECT_EQ(wfmt(L"Pin %d, %d in use by this device", PinId{6}, PinId{14}),
              L"Pin 6:j1962_pin6, 14:j1962_pin14 in use by this device");
    EXPECT_EQ(wfmt(L"%s - Resetting", BoardAddress{1}), L"01:board-1 - Resetting");
}

// write_device_status returns the stream, so the quoted device text can be chained after the
// number and name.
TEST(DeviceNames, FirmwareErrorStatusForm)
{
    std::wostringstream message;
    message << L"Firmware error ";
    write_device_status(message, 7) << L" '" << L"bad" << L"'";
    EXPECT_EQ(message.str(), L"Firmware error 7:eFailed 'bad'");
}

} // namespace
