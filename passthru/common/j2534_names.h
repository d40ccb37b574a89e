// Names of the J2534 values that the log and the error texts show. A lookup never fails, never
// allocates and returns a constant text; a value missing from its table is named by the range of the
// J2534 numbering it falls in ("?SAE?", "?J2534-2?", "?vendor?" or the table's own word).
#pragma once
#include <cstdint>
#include <ostream>

#include "passthru/common/value_kind.h"

const wchar_t* j2534_status_name(int32_t status);
const wchar_t* filter_type_name(uint32_t filter_type);
const wchar_t* ioctl_id_name(uint32_t ioctl_id);
const wchar_t* protocol_id_name(uint32_t protocol_id);
const wchar_t* sconfig_id_name(uint32_t parameter);
const wchar_t* device_info_id_name(uint32_t parameter);
const wchar_t* protocol_info_id_name(uint32_t parameter);

// How many parameters GET_DEVICE_INFO and GET_PROTOCOL_INFO know, each named once.
uint32_t device_info_id_count();
uint32_t protocol_info_id_count();

// Names of one bit, given as the word masked to that bit. A word that is not exactly one bit names as
// an unnamed bit of the kind.
const wchar_t* connect_flag_name(uint32_t flag);
const wchar_t* rx_status_bit_name(uint32_t bit);
const wchar_t* tx_flag_bit_name(uint32_t bit);

// "<number>:<name>", the number unsigned in the stream's current base (a negative status prints as its
// unsigned value).
std::wostream& write_j2534_status(std::wostream& out, int32_t status);
std::wostream& write_filter_type(std::wostream& out, uint32_t filter_type);
std::wostream& write_ioctl_id(std::wostream& out, uint32_t ioctl_id);
std::wostream& write_protocol_id(std::wostream& out, uint32_t protocol_id);
std::wostream& write_sconfig_id(std::wostream& out, uint32_t parameter);
std::wostream& write_device_info_id(std::wostream& out, uint32_t parameter);
std::wostream& write_protocol_info_id(std::wostream& out, uint32_t parameter);

// "{no ConnectFlags}" for 0, else "{8:CAN_29BIT_ID, 28:VZ_SNIFF_MODE}": each set bit from bit 0 up, its
// bit number in decimal whatever the stream's base.
std::wostream& write_connect_flags(std::wostream& out, uint32_t flags);
std::wostream& write_rx_status(std::wostream& out, uint32_t rx_status);
std::wostream& write_tx_flags(std::wostream& out, uint32_t tx_flags);

// Arguments of formatted lines: log_line(L"   Returning %s '%s'", J2534Status{code}, text).
using J2534Status = ValueKind<struct J2534StatusKind, int32_t>;
using FilterType = ValueKind<struct FilterTypeKind, uint32_t>;
using IoctlId = ValueKind<struct IoctlIdKind, uint32_t>;
using ProtocolId = ValueKind<struct ProtocolIdKind, uint32_t>;
using SconfigId = ValueKind<struct SconfigIdKind, uint32_t>;
using DeviceInfoId = ValueKind<struct DeviceInfoIdKind, uint32_t>;
using ProtocolInfoId = ValueKind<struct ProtocolInfoIdKind, uint32_t>;
using ConnectFlags = ValueKind<struct ConnectFlagsKind, uint32_t>;
using RxStatusBits = ValueKind<struct RxStatusBitsKind, uint32_t>;
using TxFlagBits = ValueKind<struct TxFlagBitsKind, uint32_t>;

inline std::wostream& operator<<(std::wostream& out, J2534Status v) { return write_j2534_status(out, v.value); }
inline std::wostream& operator<<(std::wostream& out, FilterType v) { return write_filter_type(out, v.value); }
inline std::wostream& operator<<(std::wostream& out, IoctlId v) { return write_ioctl_id(out, v.value); }
inline std::wostream& operator<<(std::wostream& out, ProtocolId v) { return write_protocol_id(out, v.value); }
inline std::wostream& operator<<(std::wostream& out, SconfigId v) { return write_sconfig_id(out, v.value); }
inline std::wostream& operator<<(std::wostream& out, DeviceInfoId v) { return write_device_info_id(out, v.value); }
inline std::wostream& operator<<(std::wostream& out, ProtocolInfoId v) { return write_protocol_info_id(out, v.value); }
inline std::wostream& operator<<(std::wostream& out, ConnectFlags v) { return write_connect_flags(out, v.value); }
inline std::wostream& operator<<(std::wostream& out, RxStatusBits v) { return write_rx_status(out, v.value); }
inline std::wostream& operator<<(std::wostream& out, TxFlagBits v) { return write_tx_flags(out, v.value); }
