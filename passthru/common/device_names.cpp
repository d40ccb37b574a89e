/*
 * Turns numeric device-protocol values into constant names through tables of runs, where each run
 * pairs a code range with an array of names that `find_name_or` indexes, returning a fallback text
 * for codes outside every run. Status codes and commands come in several groups with gaps between
 * them, so they use several runs; the other kinds use one run each. The writers print the number
 * next to its name through `write_number_and_name`. Board addresses are single-bit masks that are
 * first turned into board numbers.
 */
#include "passthru/common/device_names.h"

#include <bit>
#include <iomanip>

#include "passthru/common/name_table.h"
#include "passthru/common/stream_format.h"

namespace {

// The run 0x000 to 0x01A covers 27 codes, and this array has 27 names in that order.
constexpr const wchar_t* retvals_j2534[] = {
    L"eSuccess", L"eNotSupported", L"eInvalidChannelId", L"eInvalidProtocolID", L"eNullParameter",
    L"eInvalidIoctlValue", L"eInvalidFlags", L"eFailed", L"eDeviceNotConnected", L"eTimeout", L"eInvalidMsg",
    L"eInvalidTimeInterval", L"eExceededLimit", L"eInvalidMsgId", L"eDeviceInUse", L"eInvalidIoctlId",
    L"eBufferEmpty", L"eBufferFull", L"eBufferOverflow", L"ePinInvalid", L"eChannelInUse", L"eMsgProtocolId",
    L"eInvalidFilterId", L"eNoFlowControl", L"eNotUnique", L"eInvalidBaudRate", L"eInvalidDeviceId"};
constexpr const wchar_t* retvals_messages[] = {
    L"eMsgQueued", L"eMsgDiscardedQueueFull", L"iMsgDiscardedMsgError", L"iMsgDiscardedTimeout",
    L"iMsgDiscardedNoAck", L"iMsgDiscardedBusFault", L"iMsgTxDone", L"iMsgRxStart", L"iMsgRxBreakStart",
    L"iMsgRxBreakStop", L"iMsgTxDonePeriodic"};
constexpr const wchar_t* retvals_segments[] = {
    L"eMsgDiscardedNoFlowFilter", L"iMsgTxFCTimeout", L"iMsgTxDoneFC", L"iMsgTxDoneSegment",
    L"iMsgRxCFTimeout", L"iMsgRxCFInvalid", L"iMsgTxFFTimeout", L"iMsgTxCFTimeout", L"iMsgTxSFTimeout",
    L"iMsgRxFCTimeout", L"iSingleWireChangeHS", L"iSingleWireChangeNS", L"iMsgTimeout", L"iMsgRxQueueOvflw"};
constexpr const wchar_t* retvals_connections[] = {
    L"iMsgAddressLost", L"iMsgAddressClaimed", L"iMsgRxT1Timeout", L"iMsgRxT2Timeout", L"iMsgTxT3Timeout",
    L"iMsgTxSendTimeout", L"iMsgTxAbort", L"iMsgTxLostClaimAddr", L"iMsgConnEstablished", L"iMsgConnLost"};
constexpr const wchar_t* retvals_requests[] = {
    L"eInvalidId", L"eInvalidEntry", L"eInvalidValue", L"eInvalidMsgLength", L"eOutOfBuffers",
    L"ePinConflict", L"ePinNotSupported", L"eQueueFull", L"eInitTimeout", L"eFiveBaudInitFailed",
    L"eVbattLoss"};
constexpr const wchar_t* retvals_reflash[] = {L"eReflashNoBoard", L"eReflashWrongBoardType",
                                              L"eReflashInvalidImage", L"eReflashNoResponse",
                                              L"eReflashInvalidState", L"eReflashInvalidParameter"};
constexpr const wchar_t* retvals_j2534_2[] = {L"eAddressNotClaimed", L"eNoConnectionEstablished",
                                              L"eResourceInUse"};
// Each run spans as many codes as its array holds names, such as 0x100 to 0x10A, 11 codes for the
// 11 message names. Codes that fall in the gaps, such as 0x10B, 0x11A or 0x125, get "?retval?".
constexpr NameRun retval_runs[] = {
    name_run(0x000, 0x01A, retvals_j2534),
    name_run(0x100, 0x10A, retvals_messages),
    name_run(0x10C, 0x119, retvals_segments),
    name_run(0x11B, 0x124, retvals_connections),
    name_run(0x200, 0x20A, retvals_requests),
    name_run(0x300, 0x305, retvals_reflash),
    name_run(0x10000, 0x10002, retvals_j2534_2),
};

// Entry n is request code n. The reply runs below reuse the same low bits with 0x8000 added:
// 0x8003 is the reply to cOpenDevice (0x0003), and 0x8008 is the reply to cOutboundData (0x0008).
constexpr const wchar_t* commands_channel[] = {
    L"cPrintDebugText", L"cRespGeneral", L"cRespString", L"cOpenDevice", L"cGetDeviceConfiguration",
    L"cCloseDevice", L"cOpenChannel", L"cCloseChannel", L"cOutboundData", L"cInboundData", L"cIndication",
    L"cSetValue", L"cGetValue", L"cTableAddEntry", L"cTableRemoveEntry", L"cTableModifyEntry",
    L"cTableClear", L"cIoctl", L"cSetPin", L"cGetString", L"cSetData", L"cGetData"};
constexpr const wchar_t* commands_board[] = {
    L"cEchoPacket", L"cGetBoardStatus", L"cResetBoard", L"cJumpToFirmware", L"cSetBoardID",
    L"cSetBoardLed", L"cSyncClock", L"cGetStats", L"cBoardSleep", L"cGetBoardInfo", L"cReflashBoard",
    L"cWriteSerialNumber", L"cUnprotectBootloader", L"cBrownoutIndication"};
constexpr const wchar_t* commands_bluetooth[] = {L"cUpdateBTModule"};
constexpr const wchar_t* replies_open_device[] = {L"cOpenDeviceResp"};
constexpr const wchar_t* replies_channel[] = {L"cCloseDeviceResp", L"cOpenChannelResp", L"cCloseChannelResp",
                                              L"cOutboundDataResp"};
constexpr const wchar_t* replies_values[] = {L"cSetValueResp", L"cGetValueResp", L"cTableAddEntryResp",
                                             L"cTableRemoveEntryResp"};
constexpr const wchar_t* replies_tables[] = {L"cTableClearResp", L"cIoctlResp", L"cSetPinResp",
                                             L"cGetStringResp", L"cSetDataResp", L"cGetDataResp"};
constexpr const wchar_t* replies_reset[] = {L"cResetBoardResp", L"cJumpToFirmwareResp"};
constexpr const wchar_t* replies_reflash[] = {L"cGetBoardInfoResp", L"cReflashBoardResp",
                                              L"cWriteSerialNumberResp", L"cUnprotectBootloaderResp"};
constexpr const wchar_t* replies_bluetooth[] = {L"cUpdateBTModuleResp"};
// Requests with no reply name fall in gaps and get "?cmd?", such as 0x800F for cTableModifyEntry.
constexpr NameRun command_runs[] = {
    name_run(0x0000, 0x0015, commands_channel),
    name_run(0x0100, 0x010D, commands_board),
    name_run(0x0112, 0x0112, commands_bluetooth),
    name_run(0x8003, 0x8003, replies_open_device),
    name_run(0x8005, 0x8008, replies_channel),
    name_run(0x800B, 0x800E, replies_values),
    name_run(0x8010, 0x8015, replies_tables),
    name_run(0x8102, 0x8103, replies_reset),
    name_run(0x8109, 0x810C, replies_reflash),
    name_run(0x8112, 0x8112, replies_bluetooth),
};

constexpr const wchar_t* board_types[] = {
    L"No Board Present", L"Velkordrive QZ7", L"Velkordrive RA", L"Velkordrive RB", L"Velkordrive RC",
    L"Velkordrive RD", L"Velkordrive RE", L"Ostrel", L"Velkordrive RF", L"SylmoraPlus",
    L"Velkordrive QZ7-BT", L"KX4410"};
// Covers types 0 to 11 only; types 12 to 14 have a name in the dialog table but get "?board?" in
// the log.
constexpr NameRun board_type_runs[] = {name_run(0, 11, board_types)};

// The selection dialog knows some boards that the log does not, and shows no board as "Unknown".
constexpr const wchar_t* board_display_names[] = {
    L"Unknown", L"Velkordrive QZ7", L"Velkordrive RA", L"Velkordrive RB", L"Velkordrive RC",
    L"Velkordrive RD", L"Velkordrive RE", L"Ostrel", L"Velkordrive RF", L"SylmoraPlus",
    L"Velkordrive QZ7-BT", L"KX4410", L"WB5Duo", L"Unknown", L"Velkordrive RG"};
constexpr NameRun board_display_runs[] = {name_run(0, 14, board_display_names)};

// Indexed by board number: 0 the PC, 1 to 8 the boards.
constexpr const wchar_t* board_names[] = {L"board-PC", L"board-1", L"board-2", L"board-3", L"board-4",
                                          L"board-5",  L"board-6", L"board-7", L"board-8"};

constexpr const wchar_t* board_statuses[] = {L"BOARDSTATUS_UNKNOWN", L"BOARDSTATUS_FIRMWARE",
                                             L"BOARDSTATUS_BOOTLOADER", L"BOARDSTATUS_SLEEP"};
constexpr NameRun board_status_runs[] = {name_run(0, 3, board_statuses)};

constexpr const wchar_t* pins[] = {
    L"unused", L"j1962_pin1", L"j1962_pin2", L"j1962_pin3", L"j1962_pin4", L"j1962_pin5", L"j1962_pin6",
    L"j1962_pin7", L"j1962_pin8", L"j1962_pin9", L"j1962_pin10", L"j1962_pin11", L"j1962_pin12",
    L"j1962_pin13", L"j1962_pin14", L"j1962_pin15", L"j1962_pin16", L"j1962_ext", L"j1939_pinA",
    L"j1939_pinB", L"j1939_pinC", L"j1939_pinD", L"j1939_pinE", L"j1939_pinF", L"j1939_pinG",
    L"j1939_pinH", L"j1939_pinJ", L"j1708_pinA", L"j1708_pinB", L"cec1_pinA"};
constexpr NameRun pin_runs[] = {name_run(0, 29, pins)};

constexpr const wchar_t* connection_states[] = {L"DEVICE_NOT_CONNECTED", L"DEVICE_CONNECTED",
                                                L"DEVICE_CONNECTION_BROKEN"};
constexpr NameRun connection_state_runs[] = {name_run(0, 2, connection_states)};

// Keeps bits 0 to 7, so 0x10B becomes 0x0B.
constexpr uint32_t low_byte(uint32_t value) { return value & 0xFF; }

} // namespace

const wchar_t* device_retval_name(int32_t status)
{
    // The signed status is reinterpreted as unsigned, so -1 becomes 0xFFFFFFFF; that lies above
    // every run and yields "?retval?".
    return find_name_or(retval_runs, static_cast<uint32_t>(status), L"?retval?");
}

const wchar_t* device_command_name(uint32_t command)
{
    // Only the low 16 bits count: 0x18003 masks to 0x8003 and yields cOpenDeviceResp.
    return find_name_or(command_runs, command & 0xFFFF, L"?cmd?");
}

const wchar_t* board_type_name(uint32_t board_type)
{
    // 0x10B is masked to 0x0B, which names "KX4410".
    return find_name_or(board_type_runs, low_byte(board_type), L"?board?");
}

const wchar_t* board_type_display_name(uint32_t board_type)
{
    return find_name_or(board_display_runs, low_byte(board_type), L"Unknown");
}

int board_number_from_bit(uint8_t board_bit)
{
    // A single set bit at position k gives k+1: 0x04 gives countr_zero 2, so the result is 3. A
    // mask with several bits, such as 0x05, gives 0.
    return std::has_single_bit(board_bit) ? std::countr_zero(board_bit) + 1 : 0;
}

const wchar_t* board_address_name(uint32_t board_bit)
{
    const uint8_t bit = static_cast<uint8_t>(low_byte(board_bit));
    // Zero is taken here because `board_number_from_bit` returns 0 both for no bit and for several
    // bits; zero names the PC.
    if (bit == 0)
        return board_names[0];
    // A nonzero result lies in 1 to 8, because a byte's highest single bit is 0x80, so it always
    // indexes inside the nine-entry `board_names`.
    const int number = board_number_from_bit(bit);
    // Masks with several bits, such as 0x03, have no board name.
    return number ? board_names[number] : L"?board?";
}

// `pin` is not masked: values 0 to 29 are named and anything above gives "?pin?".
const wchar_t* pin_id_name(uint32_t pin) { return find_name_or(pin_runs, pin, L"?pin?"); }

std::wostream& write_device_retval(std::wostream& out, int32_t status)
{
    // The number is written unsigned as well, so -1 appears as 4294967295 (or ffffffff in hex)
    // beside "?retval?".
    return write_number_and_name(out, static_cast<uint32_t>(status), device_retval_name(status));
}

std::wostream& write_board_type(std::wostream& out, uint32_t board_type)
{
    // The number is the masked low byte, and `board_type_name` masks the same way, so the number
    // and the name always describe the same value.
    return write_number_and_name(out, low_byte(board_type), board_type_name(board_type));
}

std::wostream& write_board_status(std::wostream& out, uint32_t board_status)
{
    // Masked once and used for both the number and the lookup: 0x102 prints as 2 with
    // BOARDSTATUS_BOOTLOADER.
    const uint32_t status = low_byte(board_status);
    return write_number_and_name(out, status, find_name_or(board_status_runs, status, L"?status?"));
}

std::wostream& write_pin_id(std::wostream& out, uint32_t pin) { return write_number_and_name(out, pin, pin_id_name(pin)); }

std::wostream& write_device_state(std::wostream& out, uint32_t state)
{
    // The state is not masked, so 3 or more gets "?status?".
    return write_number_and_name(out, state, find_name_or(connection_state_runs, state, L"?status?"));
}

std::wostream& write_board_address(std::wostream& out, uint32_t board_bit)
{
    // Both the digits and the name come from the low byte: 0x80 prints "80:board-8", 0x00 prints
    // "00:board-PC" and 0x03 prints "03:?board?".
    write_hex(out, low_byte(board_bit), 2);
    return out << L':' << board_address_name(board_bit);
}
