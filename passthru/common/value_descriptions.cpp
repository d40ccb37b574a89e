/*
 * Turns raw J2534 parameter values into log text. Each public stream writer wraps the stream in a
 * StreamFormatGuard and switches it to decimal. It then picks a form from the parameter id: a unit
 * suffix, a hex word, a name looked up in a per-kind table (value_lists, indexed by
 * SconfigValueKind), or a decoder for STmin bytes and pin words. GET_DEVICE_INFO answers are first
 * classed by device_info_form, which decides whether the word is read as a plain value, a pin, a
 * pin pair or a protocol word. The string-returning helpers build their text with to_wstring and
 * %g and use no caller stream.
 */
#include "passthru/common/value_descriptions.h"

#include <bit>
#include <sstream>

#include "passthru/common/format.h"
#include "passthru/common/name_table.h"
#include "passthru/common/stream_format.h"

namespace {

// Inclusive at both ends.
constexpr bool in_range(uint32_t value, uint32_t first, uint32_t last) { return value >= first && value <= last; }

// Like printf's %g.
std::wstring general_number(double value) { return wfmt(L"%g", value); }

// ---- Configuration values ----

struct ValueList {
    NameRun names;  // from value 0 up
    // Fallback given to find_name_or when the value lies outside names.
    const wchar_t* unnamed;
};

// Every run in value_lists starts at 0, so a string's position in its array is the value it names.
constexpr const wchar_t* network_lines[] = {L"BUS_NORMAL", L"BUS_PLUS", L"BUS_MINUS"};
constexpr const wchar_t* parities[] = {L"NO_PARITY", L"ODD_PARITY", L"EVEN_PARITY"};
constexpr const wchar_t* data_bits[] = {L"8 data bits", L"7 data bits"};
constexpr const wchar_t* five_baud_modes[] = {
    L"Initialization as defined in ISO9141-2 and ISO14230-4",
    L"ISO9141 initialization followed by interface sending inverted Key Byte 2",
    L"ISO9141 initialization followed by ECU sending inverted address",
    L"Initialization as defined in ISO 9141"};
constexpr const wchar_t* mixed_formats[] = {L"CAN_MIXED_FORMAT_OFF", L"CAN_MIXED_FORMAT_ON",
                                            L"CAN_MIXED_FORMAT_ALL_FRAMES"};
constexpr const wchar_t* speed_changes[] = {L"DISBLE_SPDCHANGE", L"ENABLE_SPDCHANGE"};
constexpr const wchar_t* resistor_switches[] = {L"DISCONNECT_RESISTOR", L"CONNECT_RESISTOR", L"AUTO_RESISTOR"};

// Indexed by SconfigValueKind, up to the last enumerated kind.
constexpr ValueList value_lists[] = {
    {{0, network_lines}, L"?networkline?"},
    {{0, parities}, L"?parity?"},
    {{0, data_bits}, L"?data bits?"},
    {{0, five_baud_modes}, L"?fivebaudmod?"},
    {{0, mixed_formats}, L"?mixedformat?"},
    {{0, speed_changes}, L"?speedchange?"},
    {{0, resistor_switches}, L"?resistor?"},
};
// Keeps value_lists in step with the enum. stmin and pin_pair come after resistor_switch and have
// no row, so write_sconfig_value must handle them before it indexes the table.
static_assert(std::size(value_lists) == static_cast<size_t>(SconfigValueKind::resistor_switch) + 1);

// An STmin byte: 0 to 127 are whole milliseconds, and 241 to 249 are tenths of a millisecond. For
// example, 245 gives (245 - 240) / 10 = 0.5 and prints "0.5 ms". 128 to 240 and 250 to 255 are
// reserved, and anything above 255 is not a byte.
void write_stmin(std::wostream& out, uint32_t value)
{
    if (value <= 127)
        out << value << L" ms";
    else if (in_range(value, 241, 249))
        out << general_number((value - 240) / 10.0) << L" ms";
    else if (value <= 255)
        out << L"Reserved value";
    else
        out << L"?stmin?";
}

// Bits 8 to 15 hold the first pin and the low byte an optional second pin. For example, 0x0E06
// gives "pin 14 / pin 6" and 0x0700 gives "pin 7". Bits above 15 are ignored.
void write_pin_pair(std::wostream& out, uint32_t value)
{
    if (value == 0) {
        out << L"pins not assigned";
        return;
    }
    out << L"pin " << ((value >> 8) & 0xFF);
    if ((value & 0xFF) != 0)
        out << L" / pin " << (value & 0xFF);
}

// Expects a decimal stream.
void write_sconfig_value(std::wostream& out, SconfigValueKind kind, uint32_t value)
{
    // stmin and pin_pair have no value_lists row, so they must be caught here before the default
    // case indexes the table.
    switch (kind) {
    case SconfigValueKind::stmin:
        write_stmin(out, value);
        return;
    case SconfigValueKind::pin_pair:
        write_pin_pair(out, value);
        return;
    default: {
        const ValueList& list = value_lists[static_cast<size_t>(kind)];
        // find_name_or takes an array of runs, so the single run is wrapped in one.
        const NameRun runs[] = {list.names};
        write_number_and_name(out, value, find_name_or(runs, value, list.unnamed));
    }
    }
}

// Text shown for 0xFFFF in BS_TX and STMIN_TX.
constexpr const wchar_t* vehicle_reported = L"use the value reported by the vehicle";

// ---- GET_DEVICE_INFO answers ----

enum class DeviceInfoForm { none, value, protocol, pin, pin_pair };

// Listed ids are checked first, then the supported, simultaneous and pin-select ranges. Any other
// id gives none, and nothing is written for it.
DeviceInfoForm device_info_form(uint32_t parameter)
{
    switch (parameter) {
    case SERIAL_NUMBER:
    case MAX_NON_VOLATILE_STORAGE:
    case PART_NUMBER:
    case CONNECT_MEDIA:
        return DeviceInfoForm::value;
    case SHORT_TO_GND_J1962:
    case PGM_VOLTAGE_J1962:
        return DeviceInfoForm::pin;
    case FT_CAN_SUPPORTED:
    case FT_ISO15765_SUPPORTED:
    case KW82_SUPPORTED:
    case KW82_SIMULTANEOUS:
        return DeviceInfoForm::protocol;
    case FT_CAN_PS_J1962:
    case FT_ISO15765_PS_J1962:
    case TP1_6_PS_J1962:
    case KW82_PS_J1962:
        return DeviceInfoForm::pin_pair;
    }
    // Every id between a range's two ends is taken, so each range's ids must form one unbroken
    // block.
    if (in_range(parameter, J1850PWM_SUPPORTED, ANALOG_IN_SUPPORTED) ||
        in_range(parameter, J1850PWM_SIMULTANEOUS, ANALOG_IN_SIMULTANEOUS))
        return DeviceInfoForm::protocol;
    if (in_range(parameter, J1850PWM_PS_J1962, J1708_PS_J1708))
        return DeviceInfoForm::pin_pair;
    return DeviceInfoForm::none;
}

// A pin word's pin number: the position of its highest set bit, counted from 1.
uint32_t pin_of(uint32_t pins) { return static_cast<uint32_t>(std::bit_width(pins)); }

// Fallback for a pin word that cannot be read as pins: the raw word as 8 hex digits.
void write_not_supported_value(std::wostream& out, uint32_t value)
{
    out << L"is NOT supported for pParam->Value=";
    write_hex(out, value, 8);
}

void write_pin_answer(std::wostream& out, const SPARAM& param)
{
    // SHORT_TO_GND_J1962 carries its pin mask in the low half and PGM_VOLTAGE_J1962 in the high
    // half. For example, Value 0x00040000 for PGM_VOLTAGE_J1962 gives mask 4, and bit_width(4) =
    // 3, so pin 3.
    const uint32_t pins = param.Parameter == SHORT_TO_GND_J1962 ? param.Value & 0xFFFF : param.Value >> 16;
    // A supported answer names the highest set bit even when several bits are set; with no bit set
    // it prints pin 0. An unsupported answer names a pin only for a single bit and otherwise shows
    // the raw word.
    if (param.Supported)
        out << L"is supported on pin " << pin_of(pins);
    else if (std::has_single_bit(pins))
        out << L"is NOT supported on pin " << pin_of(pins);
    else
        write_not_supported_value(out, param.Value);
}

void write_pin_pair_answer(std::wostream& out, const SPARAM& param)
{
    // First pin mask in the high half, second in the low half.
    const uint32_t first = param.Value >> 16;
    const uint32_t second = param.Value & 0xFFFF;
    // Exactly one bit in the first mask, and at most one in the second.
    const bool one_pin_each = std::has_single_bit(first) && (second == 0 || std::has_single_bit(second));
    // Only an unsupported answer falls back to hex. A supported one always prints pins: Value
    // 0x00400008 gives bit_width(0x40) = 7 and bit_width(8) = 4, so "is supported on 7 / 4".
    if (!param.Supported && !one_pin_each) {
        write_not_supported_value(out, param.Value);
        return;
    }
    out << (param.Supported ? L"is supported on " : L"is NOT supported on ") << pin_of(first);
    if (second != 0)
        out << L" / " << pin_of(second);
}

void write_protocol_answer(std::wostream& out, const SPARAM& param)
{
    // Protocol word layout: bits 16 to 23 hold the channel count and bits 8 to 15 the
    // pin-selectable count. A nonzero low byte adds the protocol's name, e.g. 0x00020101 for
    // J1850PWM_SUPPORTED gives "2 _CHx, 1 _PS, and J1850PWM".
    const uint32_t channels = (param.Value >> 16) & 0xFF;
    const uint32_t pin_selectable = (param.Value >> 8) & 0xFF;
    if (param.Value & 0xFF)
        out << wfmt(L"%d _CHx, %d _PS, and %s", channels, pin_selectable, device_info_protocol_name(param.Parameter));
    else
        out << wfmt(L"%d _CHx, %d _PS", channels, pin_selectable);
}

// Ordered like the ids from J1850PWM_SUPPORTED to SCI_B_TRANS_SUPPORTED, so name_run maps each id
// to its entry.
constexpr const wchar_t* j2534_1_protocols[] = {L"J1850PWM",     L"J1850VPW",    L"ISO9141",      L"ISO14230",
                                                L"CAN",          L"ISO15765",    L"SCI_A_ENGINE", L"SCI_A_TRANS",
                                                L"SCI_B_ENGINE", L"SCI_B_TRANS"};
constexpr NameRun j2534_1_protocol_runs[] = {name_run(J1850PWM_SUPPORTED, SCI_B_TRANS_SUPPORTED, j2534_1_protocols)};

constexpr const wchar_t* repeat_conditions[] = {L"REPEAT_MESSAGE_UNTIL_MATCH", L"REPEAT_MESSAGE_WHILE_MATCH"};
constexpr NameRun repeat_condition_runs[] = {name_run(0, 1, repeat_conditions)};

} // namespace

// Values are millivolts, and 5000 to 20000 print as volts with %g: 13500 gives "13.5 V". The range
// is tested before the two constants, so a constant inside it would print as volts.
std::wstring voltage_text(uint32_t voltage)
{
    if (in_range(voltage, 5000, 20000))
        return general_number(voltage / 1000.0) + L" V";
    if (voltage == SHORT_TO_GROUND)
        return L"SHORT_TO_GROUND";
    if (voltage == VOLTAGE_OFF)
        return L"VOLTAGE_OFF";
    return std::to_wstring(voltage) + L":?voltage?";
}

// 0 is the auxiliary output, 1 to 16 are J1962 connector pins, and anything higher is unknown.
std::wstring pin_number_text(uint32_t pin)
{
    if (pin == 0)
        return L"auxilary output";
    if (pin <= 16)
        return L"j1962 pin " + std::to_wstring(pin);
    return std::to_wstring(pin) + L":?pin?";
}

std::wstring sconfig_value_text(SconfigValueKind kind, uint32_t value)
{
    // A fresh wostringstream is already decimal, as write_sconfig_value expects.
    std::wostringstream out;
    write_sconfig_value(out, kind, value);
    return out.str();
}

std::wostream& sconfig_value_description(std::wostream& out, const SCONFIG& config)
{
    // The guard restores the caller's flags on return, so the std::dec below does not leak out;
    // plain << of v and write_sconfig_value both rely on decimal.
    StreamFormatGuard guard(out);
    out << std::dec;
    const uint32_t v = config.Value;
    switch (config.Parameter) {
    case DATA_RATE:
        out << v << L" baud";
        break;
    case LOOPBACK:
        out << (v ? L"Loopback ON" : L"Loopback OFF");
        break;
    case NODE_ADDRESS:
        write_hex(out, v, 2);
        break;
    case NETWORK_LINE:
        write_sconfig_value(out, SconfigValueKind::network_line, v);
        break;
    // For example, a value of 5 gives 5 / 2.0 = 2.5, printed as "2.5 ms".
    case P1_MAX: case P2_MAX: case P3_MIN: case P4_MIN:
        // Half milliseconds.
        out << general_number(v / 2.0) << L" ms";
        break;
    // Plain millisecond timing parameters.
    case W1_MAX: case W2_MAX: case W3_MAX: case W4_MIN: case W5_MIN: case TIDLE: case TINIL: case TWUP:
    case W0_MIN: case T1_MAX: case T2_MAX: case T4_MAX: case T5_MAX: case T3_MAX: case W4_MAX: case N_BR_MIN:
    case N_AS_MAX: case N_AR_MAX: case N_BS_MAX: case N_CR_MAX: case N_CS_MIN: case UEB_T0_MIN: case UEB_T1_MAX:
    case UEB_T2_MAX: case UEB_T3_MAX: case UEB_T4_MIN: case UEB_T5_MAX: case UEB_T6_MAX: case UEB_T7_MIN:
    case UEB_T7_MAX: case UEB_T9_MIN: case J1939_T1: case J1939_T2: case J1939_T3: case J1939_T4:
    case J1939_BRDCST_MIN_DELAY: case TP2_0_T_BR_INT: case TP2_0_T_E: case TP2_0_T_CTA: case TP2_0_T_WAIT:
    case TP2_0_T1: case TP2_0_T3:
        out << v << L" ms";
        break;
    case PARITY:
        write_sconfig_value(out, SconfigValueKind::parity, v);
        break;
    case BIT_SAMPLE_POINT: case SYNC_JUMP_WIDTH:
        out << v << L'%';
        break;
    // Counts and byte values printed as bare decimal numbers.
    case ISO15765_BS: case ISO15765_WFT_MAX: case ISO15765_PAD_VALUE: case SW_CAN_HS_DATA_RATE: case TP2_0_MNTC:
    case TP2_0_MNCT: case TP2_0_MNTB: case TP2_0_MNT: case VZ_PULLUP_VALUE: case VZ_ISO15765_PAD_BYTE:
        out << v;
        break;
    case ISO15765_STMIN:
        write_stmin(out, v);
        break;
    case DATA_BITS:
        write_sconfig_value(out, SconfigValueKind::data_bits, v);
        break;
    case FIVE_BAUD_MOD:
        write_sconfig_value(out, SconfigValueKind::five_baud_mode, v);
        break;
    // 0xFFFF asks for the vehicle's value rather than a fixed block size.
    case BS_TX:
        if (v == 0xFFFF)
            out << vehicle_reported;
        else
            out << v;
        break;
    case STMIN_TX:
        if (v == 0xFFFF)
            out << vehicle_reported;
        else
            write_stmin(out, v);
        break;
    case CAN_MIXED_FORMAT:
        write_sconfig_value(out, SconfigValueKind::mixed_format, v);
        break;
    case J1962_PINS: case J1939_PINS: case J1708_PINS:
        write_pin_pair(out, v);
        break;
    case SW_CAN_SPEEDCHANGE_ENABLE:
        write_sconfig_value(out, SconfigValueKind::speed_change, v);
        break;
    case SW_CAN_RES_SWITCH:
        write_sconfig_value(out, SconfigValueKind::resistor_switch, v);
        break;
    // Identifiers and stored words shown as 8 hex digits.
    case TP2_0_IDENTIFIER: case TP2_0_RXIDPASSIVE: case NON_VOLATILE_STORE_1: case NON_VOLATILE_STORE_2:
    case NON_VOLATILE_STORE_3: case NON_VOLATILE_STORE_4: case NON_VOLATILE_STORE_5: case NON_VOLATILE_STORE_6:
    case NON_VOLATILE_STORE_7: case NON_VOLATILE_STORE_8: case NON_VOLATILE_STORE_9: case NON_VOLATILE_STORE_10:
        write_hex(out, v, 8);
        break;
    // Unknown parameters still get a text here, unlike device_info_value_description, which writes
    // nothing for them.
    default:
        out << L"no description";
        break;
    }
    return out;
}

const wchar_t* device_info_protocol_name(uint32_t parameter)
{
    // A simultaneous parameter lies as far above its protocol's first one as the tables are apart.
    if (in_range(parameter, J1850PWM_SIMULTANEOUS, SCI_B_TRANS_SIMULTANEOUS))
        parameter -= J1850PWM_SIMULTANEOUS - J1850PWM_SUPPORTED;
    return find_name_or(j2534_1_protocol_runs, parameter, L"UNKNOWN");
}

std::wostream& device_info_value_description(std::wostream& out, const SPARAM& param)
{
    StreamFormatGuard guard(out);
    out << std::dec;
    const DeviceInfoForm form = device_info_form(param.Parameter);
    if (form == DeviceInfoForm::none)
        return out;
    // Pin and pin-pair answers still carry a pin when unsupported, so only the other forms stop at
    // "is not supported".
    if (form != DeviceInfoForm::pin && form != DeviceInfoForm::pin_pair && !param.Supported)
        return out << L"is not supported";
    switch (form) {
    case DeviceInfoForm::value:
        out << param.Value;
        break;
    case DeviceInfoForm::protocol:
        write_protocol_answer(out, param);
        break;
    case DeviceInfoForm::pin:
        write_pin_answer(out, param);
        break;
    case DeviceInfoForm::pin_pair:
        write_pin_pair_answer(out, param);
        break;
    case DeviceInfoForm::none:
        break;
    }
    return out;
}

std::wostream& protocol_info_value_description(std::wostream& out, const SPARAM& param)
{
    StreamFormatGuard guard(out);
    out << std::dec;
    // Data rate: the rate is printed whether or not it is supported. Flag parameters: support
    // only. Size and resolution parameters: the value only when supported. Other ids write
    // nothing.
    if (param.Parameter == DESIRED_DATA_RATE)
        out << param.Value << (param.Supported ? L" supported" : L" is not supported");
    else if (in_range(param.Parameter, L_LINE_SUPPORTED, CAN_MIXED_FORMAT_SUPPORTED))
        out << (param.Supported ? L"is supported" : L"is not supported");
    else if (in_range(param.Parameter, MAX_RX_BUFFER_SIZE, TIMESTAMP_RESOLUTION)) {
        if (param.Supported)
            out << param.Value;
        else
            out << L"not reported";
    }
    return out;
}

std::wostream& write_repeat_condition(std::wostream& out, uint32_t condition)
{
    StreamFormatGuard guard(out);
    out << std::dec;
    // 0 and 1 are named; any other condition shows "?condition?" after the number.
    return write_number_and_name(out, condition, find_name_or(repeat_condition_runs, condition, L"?condition?"));
}
