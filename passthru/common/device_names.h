// Names of the values of the device protocol: device status codes, commands, boards, pins and the
// connection state of a device object. Lookups return constant texts, never fail and never allocate.
#pragma once
#include <cstdint>
#include <ostream>

#include "passthru/common/value_kind.h"

// Status of a device reply (its retval) or of an indication; a negative value has no name.
const wchar_t* device_retval_name(int32_t status);
// Only the low 16 bits of `command` count; a reply is its request's code with bit 15 set.
const wchar_t* device_command_name(uint32_t command);
// Board types, boards and board status are 8-bit: only the low 8 bits count.
const wchar_t* board_type_name(uint32_t board_type);          // log and details document
const wchar_t* board_type_display_name(uint32_t board_type);  // selection dialog
const wchar_t* board_address_name(uint32_t board_bit);
const wchar_t* pin_id_name(uint32_t pin);

// 1 to 8 for a single board bit 0x01 to 0x80; 0 for no bit and for several.
int board_number_from_bit(uint8_t board_bit);

// "<number>:<name>", the number unsigned in the stream's current base.
std::wostream& write_device_retval(std::wostream& out, int32_t status);
// The same form; the name the error family uses for the firmware error text.
inline std::wostream& write_device_status(std::wostream& out, int32_t status) { return write_device_retval(out, status); }
std::wostream& write_board_type(std::wostream& out, uint32_t board_type);
std::wostream& write_board_status(std::wostream& out, uint32_t board_status);
std::wostream& write_pin_id(std::wostream& out, uint32_t pin);
// The connection state value of a device (DEVICE_NOT_CONNECTED, DEVICE_CONNECTED, ...).
std::wostream& write_device_state(std::wostream& out, uint32_t state);
// Always two lower-case hexadecimal digits filled with '0' ("01:board-1"), whatever the stream's
// base; the stream's format is left as it was.
std::wostream& write_board_address(std::wostream& out, uint32_t board_bit);

// Arguments of formatted lines: each prints in its writer's form at "%s" and "%d" alike.
using DeviceStatus = ValueKind<struct DeviceStatusKind, int32_t>;
using BoardAddress = ValueKind<struct BoardAddressKind, uint32_t>;
using PinId = ValueKind<struct PinIdKind, uint32_t>;
using BoardType = ValueKind<struct BoardTypeKind, uint32_t>;
using BoardStatus = ValueKind<struct BoardStatusKind, uint32_t>;
using ConnectionState = ValueKind<struct ConnectionStateKind, uint32_t>;

inline std::wostream& operator<<(std::wostream& out, DeviceStatus v) { return write_device_retval(out, v.value); }
inline std::wostream& operator<<(std::wostream& out, BoardAddress v) { return write_board_address(out, v.value); }
inline std::wostream& operator<<(std::wostream& out, PinId v) { return write_pin_id(out, v.value); }
inline std::wostream& operator<<(std::wostream& out, BoardType v) { return write_board_type(out, v.value); }
inline std::wostream& operator<<(std::wostream& out, BoardStatus v) { return write_board_status(out, v.value); }
inline std::wostream& operator<<(std::wostream& out, ConnectionState v) { return write_device_state(out, v.value); }
