// The device's command protocol as it lies on the wire: the frame header, reply layout, command and
// status codes, the board table. Shared by the library and the simulated device.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "passthru/common/valdra_address.h"
#include "platform/byte_order.h"

namespace wire {

// Little-endian fields at byte offsets of a frame.
using vz::platform::get_u16;
using vz::platform::get_u32;
using vz::platform::put_u16;
using vz::platform::put_u32;

// cWireHeader, 12 bytes.
constexpr size_t header_size = 12;
constexpr size_t off_dest_board = 0;
constexpr size_t off_dest_resource = 1;
constexpr size_t off_src_board = 2;
constexpr size_t off_src_resource = 3;
constexpr size_t off_command = 4;
constexpr size_t off_maj_tid = 6;
constexpr size_t off_min_tid = 8;

// cWireResponse: the header, the status, one word the library does not read, the payload.
constexpr size_t off_retval = 12;
constexpr size_t off_payload = 20;
constexpr size_t response_header_size = 20;
constexpr size_t reply_buffer_size = 128;
constexpr size_t board_reply_buffer_size = 200;

// cIndication: the indication code at 12, the event's time stamp at 16.
constexpr size_t off_indication_code = 12;
constexpr size_t off_indication_time = 16;
// The code and the time stamp; some indications carry more after them.
constexpr size_t indication_body_size = 8;

// The first word of a table command: the channel's table it works on.
enum DeviceTable : uint32_t {
    table_pass_filters = 0,
    table_block_filters = 1,
    table_flow_filters = 2,
    table_periodic_msgs = 4,
    table_repeat_msgs = 5,
};

// The first word of a cIoctl request: its sub-command.
enum DeviceIoctl : uint32_t {
    ioctl_five_baud_init = 0,
    ioctl_fast_init = 1,
    ioctl_clear_tx = 2,
    ioctl_clear_rx = 3,
    ioctl_query_repeat = 5,
    ioctl_can_statistics = 9,
};

struct cWireHeader {
    cValdraAddress destination;
    cValdraAddress source;
    uint16_t command = 0;
    uint16_t maj_tid = 0;
    uint16_t min_tid = 0;

    static cWireHeader read(const uint8_t* frame)
    {
        cWireHeader h;
        h.destination = {frame[off_dest_board], frame[off_dest_resource]};
        h.source = {frame[off_src_board], frame[off_src_resource]};
        h.command = get_u16(frame + off_command);
        h.maj_tid = get_u16(frame + off_maj_tid);
        h.min_tid = get_u16(frame + off_min_tid);
        return h;
    }
    void write(uint8_t* frame) const
    {
        frame[off_dest_board] = destination.board;
        frame[off_dest_resource] = destination.resource;
        frame[off_src_board] = source.board;
        frame[off_src_resource] = source.resource;
        put_u16(frame + off_command, command);
        put_u16(frame + off_maj_tid, maj_tid);
        put_u16(frame + off_min_tid, min_tid);
        put_u16(frame + 10, 0);
    }
};

constexpr uint16_t reply_bit = 0x8000;

// Device command codes.
enum cWireCommand : uint16_t {
    cPrintDebugText = 0x0000,
    cRespGeneral = 0x0001,
    cRespString = 0x0002,
    cOpenDevice = 0x0003,
    cGetDeviceConfiguration = 0x0004,
    cCloseDevice = 0x0005,
    cOpenChannel = 0x0006,
    cCloseChannel = 0x0007,
    cOutboundData = 0x0008,
    cInboundData = 0x0009,
    cIndication = 0x000A,
    cSetValue = 0x000B,
    cGetValue = 0x000C,
    cTableAddEntry = 0x000D,
    cTableRemoveEntry = 0x000E,
    cTableModifyEntry = 0x000F,
    cTableClear = 0x0010,
    cIoctl = 0x0011,
    cSetPin = 0x0012,
    cGetString = 0x0013,
    cSetData = 0x0014,
    cGetData = 0x0015,
    cEchoPacket = 0x0100,
    cGetBoardStatus = 0x0101,
    cResetBoard = 0x0102,
    cJumpToFirmware = 0x0103,
    cSetBoardID = 0x0104,
    cSetBoardLed = 0x0105,
    cSyncClock = 0x0106,
    cGetStats = 0x0107,
    cBoardSleep = 0x0108,
    cGetBoardInfo = 0x0109,
    cReflashBoard = 0x010A,
    cWriteSerialNumber = 0x010B,
    cUnprotectBootloader = 0x010C,
    cBrownoutIndication = 0x010D,
    cUpdateBTModule = 0x0112,
};

// Device status codes used by the library's logic.
enum DeviceStatus : int32_t {
    eSuccess = 0,
    eNotSupported = 1,
    eInvalidChannelId = 2,
    eInvalidIoctlValue = 5,
    eFailed = 7,
    eDeviceNotConnected = 8,
    eChannelInUse = 20,
    eMsgQueued = 256,
    eMsgDiscardedQueueFull = 257,
    iMsgDiscardedMsgError = 258,
    iMsgDiscardedTimeout = 259,
    iMsgDiscardedNoAck = 260,
    iMsgDiscardedBusFault = 261,
    iMsgTxDone = 262,
    iMsgRxStart = 263,
    iMsgRxBreakStart = 264,
    iMsgRxBreakStop = 265,
    iMsgTxDonePeriodic = 266,
    iMsgRxMsgLost = 267,
    eMsgDiscardedNoFlowFilter = 268,
    iMsgTxFCTimeout = 269,
    iMsgTxDoneFC = 270,
    iMsgTxDoneSegment = 271,
    iMsgRxCFTimeout = 272,
    iMsgRxCFInvalid = 273,
    iMsgTxFFTimeout = 274,
    iMsgTxCFTimeout = 275,
    iMsgTxSFTimeout = 276,
    iMsgRxFCTimeout = 277,
    iMsgTimeout = 280,
    iMsgRxQueueOvflw = 281,
    iBusOff = 282,
    iMsgTxT3Timeout = 287,
    iMsgTxSendTimeout = 288,
    iMsgTxAbort = 289,
    iMsgTxLostClaimAddr = 290,
    eInvalidId = 512,
    eInvalidEntry = 513,
    eInvalidValue = 514,
    eInvalidMsgLength = 515,
    ePinConflict = 517,
    ePinNotSupported = 518,
    eQueueFull = 519,
    // An initialisation that ended early; its reply still says what was seen.
    eInitTimeout = 520,
    eFiveBaudInitFailed = 521,
    eVbattLoss = 522,
    eReflashNoBoard = 768,
    eReflashInvalidImage = 770,
    eReflashInvalidState = 772,
    eReflashInvalidParameter = 773,
};

// Transmit failure reports: the message at the report's index and all after it were not sent.
constexpr int32_t transmit_failure_reports[] = {
    iMsgDiscardedMsgError, iMsgDiscardedTimeout, iMsgDiscardedNoAck, iMsgDiscardedBusFault,
    iMsgTxFCTimeout,       iMsgTxFFTimeout,      iMsgTxCFTimeout,    iMsgTxSFTimeout,
    iMsgTxT3Timeout,       iMsgTxSendTimeout,    iMsgTxAbort,        iMsgTxLostClaimAddr,
};

constexpr bool is_transmit_failure_report(int32_t code)
{
    for (const int32_t failure : transmit_failure_reports)
        if (failure == code)
            return true;
    return false;
}

// The indications that end a written message: done, failed, or timed out in the device's queue.
// Each frees a place in the device's transmit queue; they are the only ones a write waits for.
constexpr bool is_transmit_report(int32_t code)
{
    return code == iMsgTxDone || code == iMsgTimeout || is_transmit_failure_report(code);
}

// The board table: eight cWireBoardInfo of 20 bytes from byte 20 of cGetBoardInfoResp.
constexpr size_t board_slots = 8;
constexpr size_t board_info_size = 20;
constexpr size_t board_table_size = board_slots * board_info_size;

enum BoardStatus : uint8_t {
    BOARDSTATUS_UNKNOWN = 0,
    BOARDSTATUS_FIRMWARE = 1,
    BOARDSTATUS_BOOTLOADER = 2,
    BOARDSTATUS_SLEEP = 3,
};

struct cWireBoardInfo {
    uint8_t type = 0;
    uint8_t status = 0;
    uint8_t bootloader_valid = 0;
    uint8_t firmware_valid = 0;
    uint32_t bootloader_crc = 0;
    uint32_t firmware_crc = 0;
    uint32_t bootloader_version = 0;
    uint32_t firmware_version = 0;

    static cWireBoardInfo read(const uint8_t* p)
    {
        return {p[0], p[1], p[2], p[3], get_u32(p + 4), get_u32(p + 8), get_u32(p + 12), get_u32(p + 16)};
    }
    void write(uint8_t* p) const
    {
        p[0] = type;
        p[1] = status;
        p[2] = bootloader_valid;
        p[3] = firmware_valid;
        put_u32(p + 4, bootloader_crc);
        put_u32(p + 8, firmware_crc);
        put_u32(p + 12, bootloader_version);
        put_u32(p + 16, firmware_version);
    }
};

// Device value ids of a board and of a device channel (one numbering).
enum DeviceValue : uint32_t {
    value_programming_voltage = 1,        // the level the output is set to
    value_programming_voltage_output = 2, // the voltage measured at the output
    value_vehicle_voltage = 3,
    value_data_rate = 4,
    // The K-line timings (ISO 9141, ISO 14230) and line settings.
    value_kline_p1_max = 7,
    value_kline_p3_min = 8,
    value_kline_p4_min = 9,
    value_kline_w0_min = 10,
    value_kline_w1_max = 11,
    value_kline_w2_max = 12,
    value_kline_w3_max = 13,
    value_kline_w5_min = 15,
    value_kline_tidle = 16,
    value_kline_tinil = 17,
    value_kline_twup = 18,
    value_kline_parity = 19,
    value_kline_data_bits = 31,
    value_kline_five_baud_mode = 32,
    value_kline_p2_max = 71, // set to 1 once a device channel is open
    value_kline_w4_min = 80,
    value_bit_sample_point = 20,
    value_sync_jump_width = 21,
    // The ISO 15765 transport's values.
    value_iso_block_size = 27,
    value_iso_separation = 28,
    value_iso_block_size_tx = 29,
    value_iso_separation_tx = 30,
    value_iso_wait_frames = 33,
    value_iso_pad = 34,
    value_iso_n_as = 35,
    value_iso_n_ar = 36,
    value_iso_n_bs = 37,
    value_iso_n_br = 38,
    value_iso_n_cs = 39,
    value_iso_n_cr = 40,
    value_half_duplex = 44,
    value_iso_all_frames = 45,
    value_pullup = 49,
    value_cable_id = 41,
    value_bootloader_version = 42,
    value_firmware_version = 43,
    value_vpp_raw = 46,
    value_brownout = 47,
    value_vehicle_voltage_raw = 50,
    value_timestamp = 55,
    value_bt_firmware_rev = 57,
    // The echo-byte UART's timings.
    value_ueb_t0_min = 58,
    value_ueb_t1_max = 59,
    value_ueb_t2_max = 60,
    value_ueb_t3_max = 61,
    value_ueb_t4_min = 62,
    value_ueb_t5_max = 63,
    value_ueb_t6_max = 64,
    value_ueb_t7_min = 65,
    value_ueb_t7_max = 66,
    value_ueb_t9_min = 67,
    value_pin1_voltage = 70,
};

// Device string ids.
enum DeviceString : uint32_t {
    string_serial_number = 0,
    string_bluetooth_info = 4,
};

// The first word of a get_data / set_data request: the device's non-volatile store.
constexpr uint32_t nv_store_select = 1;

// Fixed words that the device requires before it unprotects its boot code, takes a firmware chunk
// or writes its non-volatile store, so that a stray frame cannot do any of that.
constexpr uint32_t unprotect_guard_first = 0x3C5A96E1;
constexpr uint32_t unprotect_guard_second = 0xC3A5691E;
constexpr uint32_t reflash_chunk_guard = 0x5AA5F00F;
constexpr uint32_t nv_write_guard = 0x96E13C5A;

// The main board, where device-level commands go.
inline constexpr cValdraAddress main_board{1, 0};
inline constexpr cValdraAddress pc_address{0, 0};

} // namespace wire
