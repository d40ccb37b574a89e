// What values mean, for the log: configuration values of SET_CONFIG and GET_CONFIG, the answers of
// GET_DEVICE_INFO and GET_PROTOCOL_INFO, the programming voltage and its pin, repeat conditions.
// Numbers are decimal unless a text says otherwise, whatever the stream's base; writers leave the
// stream's format as they found it.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>

#include "passthru/common/value_kind.h"
#include "velkqx32.h"

// "13.5 V", "SHORT_TO_GROUND", "VOLTAGE_OFF" or "<n>:?voltage?".
std::wstring voltage_text(uint32_t voltage);
// "auxilary output", "j1962 pin <n>" or "<n>:?pin?".
std::wstring pin_number_text(uint32_t pin);

// The kinds of configuration value that have a text of their own.
enum class SconfigValueKind {
    network_line,
    parity,
    data_bits,
    five_baud_mode,
    mixed_format,
    speed_change,
    resistor_switch,
    stmin,     // ISO15765_STMIN, STMIN_TX
    pin_pair,  // J1962_PINS, J1939_PINS, J1708_PINS
};
std::wstring sconfig_value_text(SconfigValueKind kind, uint32_t value);

std::wostream& sconfig_value_description(std::wostream& out, const SCONFIG& config);

// The J2534-1 protocol of a GET_DEVICE_INFO protocol or simultaneous parameter; "UNKNOWN" for others.
const wchar_t* device_info_protocol_name(uint32_t parameter);
// Parameters without a description append nothing.
std::wostream& device_info_value_description(std::wostream& out, const SPARAM& param);
std::wostream& protocol_info_value_description(std::wostream& out, const SPARAM& param);

// "0:REPEAT_MESSAGE_UNTIL_MATCH", "1:REPEAT_MESSAGE_WHILE_MATCH" or "<n>:?condition?".
std::wostream& write_repeat_condition(std::wostream& out, uint32_t condition);

// Arguments of formatted lines, printed as their description at "%s" and "%d" alike.
using SconfigDescription = RecordKind<struct SconfigDescriptionKind, SCONFIG>;
using DeviceInfoDescription = RecordKind<struct DeviceInfoDescriptionKind, SPARAM>;
using ProtocolInfoDescription = RecordKind<struct ProtocolInfoDescriptionKind, SPARAM>;
using RepeatCondition = ValueKind<struct RepeatConditionKind, uint32_t>;

inline std::wostream& operator<<(std::wostream& out, const SconfigDescription& v)
{
    return sconfig_value_description(out, v.record);
}
inline std::wostream& operator<<(std::wostream& out, const DeviceInfoDescription& v)
{
    return device_info_value_description(out, v.record);
}
inline std::wostream& operator<<(std::wostream& out, const ProtocolInfoDescription& v)
{
    return protocol_info_value_description(out, v.record);
}
inline std::wostream& operator<<(std::wostream& out, RepeatCondition v) { return write_repeat_condition(out, v.value); }
