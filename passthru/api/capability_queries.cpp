/*
 * Answers GET_DEVICE_INFO and GET_PROTOCOL_INFO one SPARAM at a time, writing Value and Supported
 * in place. get_device_info first handles the parameters that need no ProtocolID: serial, analog
 * inputs, storage, pin switches and connector media. Any other parameter is looked up in a table
 * of each ProtocolID's parameters, which gives its row and what it asks. The answer then comes
 * from that ProtocolID's default resource, through the device's resource counts or a pin check.
 * get_protocol_info instead answers from the ProtocolID's protocol-table row and its channel
 * class's data-rate rule.
 */
#include "passthru/api/capability_queries.h"

#include <bit>
#include <cwchar>
#include <initializer_list>
#include <optional>

#include "passthru/api/channel_factory.h"
#include "passthru/device/device.h"
#include "passthru/device/device_commands.h"
#include "passthru/protocol/wire_protocol.h"

namespace {

// serial_number_value reads digits only from a serial of exactly this many characters; a serial of
// any other length answers 0.
constexpr uint32_t serial_length = 16;
constexpr uint32_t nv_store_words = 10;
constexpr uint32_t connect_media_j1962 = 2;
// The bus class and transceiver kind of the resources that serve SHORT_TO_GND_J1962 and
// PGM_VOLTAGE_J1962; answer_pin_switch looks for one of them on the asked pin.
constexpr uint32_t ground_class = 4, ground_kind = 11, voltage_class = 5, voltage_kind = 12;

// How a count answer marks, in bits 0-7, the protocol's SAE form beside the count of pin-selectable
// channels in bits 8-15.
enum class CountForm { sae_counted, sae_flag, pins_only };

// The GET_DEVICE_INFO parameters that ask about one ProtocolID's default resource.
struct cParametersOfProtocol {
    uint32_t protocol;
    CountForm form;
    // query_of checks a row's four lists in field order, so a parameter listed twice in one row is
    // read as the earlier list.
    std::initializer_list<uint32_t> supported;
    std::initializer_list<uint32_t> simultaneous;
    std::initializer_list<uint32_t> j1962_pins;
    // Pins of another connector, which no resource has.
    std::initializer_list<uint32_t> other_pins;
};

// query_of searches this front to back, so the first row that lists a parameter wins. A list left
// empty, such as FT_CAN_PS's simultaneous one, matches nothing, and those parameters answer not
// supported.
const cParametersOfProtocol parameters_of_protocols[] = {
    {J1850PWM_PS, CountForm::sae_counted, {J1850PWM_SUPPORTED}, {J1850PWM_SIMULTANEOUS}, {J1850PWM_PS_J1962}, {}},
    {J1850VPW_PS, CountForm::sae_counted, {J1850VPW_SUPPORTED}, {J1850VPW_SIMULTANEOUS}, {J1850VPW_PS_J1962}, {}},
    {ISO9141_PS,
     CountForm::sae_counted,
     {ISO9141_SUPPORTED},
     {ISO9141_SIMULTANEOUS},
     {ISO9141_PS_K_LINE_J1962, ISO9141_PS_L_LINE_J1962},
     {}},
    {ISO14230_PS,
     CountForm::sae_counted,
     {ISO14230_SUPPORTED},
     {ISO14230_SIMULTANEOUS},
     {ISO14230_PS_K_LINE_J1962, ISO14230_PS_L_LINE_J1962},
     {}},
    {CAN_PS, CountForm::sae_counted, {CAN_SUPPORTED}, {CAN_SIMULTANEOUS}, {CAN_PS_J1962}, {}},
    {ISO15765_PS, CountForm::sae_counted, {ISO15765_SUPPORTED}, {ISO15765_SIMULTANEOUS}, {ISO15765_PS_J1962}, {}},
    {SCI_A_ENGINE, CountForm::sae_flag, {SCI_A_ENGINE_SUPPORTED}, {SCI_A_ENGINE_SIMULTANEOUS}, {}, {}},
    {SCI_A_TRANS, CountForm::sae_flag, {SCI_A_TRANS_SUPPORTED}, {SCI_A_TRANS_SIMULTANEOUS}, {}, {}},
    {SCI_B_ENGINE, CountForm::sae_flag, {SCI_B_ENGINE_SUPPORTED}, {SCI_B_ENGINE_SIMULTANEOUS}, {}, {}},
    {SCI_B_TRANS, CountForm::sae_flag, {SCI_B_TRANS_SUPPORTED}, {SCI_B_TRANS_SIMULTANEOUS}, {}, {}},
    {SW_ISO15765_PS,
     CountForm::pins_only,
     {SW_ISO15765_SUPPORTED},
     {SW_ISO15765_SIMULTANEOUS},
     {SW_ISO15765_PS_J1962},
     {}},
    {SW_CAN_PS, CountForm::pins_only, {SW_CAN_SUPPORTED}, {SW_CAN_SIMULTANEOUS}, {SW_CAN_PS_J1962}, {}},
    {GM_UART_PS, CountForm::pins_only, {GM_UART_SUPPORTED}, {GM_UART_SIMULTANEOUS}, {GM_UART_PS_J1962}, {}},
    {UART_ECHO_BYTE_PS,
     CountForm::pins_only,
     {UART_ECHO_BYTE_SUPPORTED},
     {UART_ECHO_BYTE_SIMULTANEOUS},
     {UART_ECHO_BYTE_PS_J1962},
     {}},
    {HONDA_DIAGH_PS,
     CountForm::pins_only,
     {HONDA_DIAGH_SUPPORTED},
     {HONDA_DIAGH_SIMULTANEOUS},
     {HONDA_DIAGH_PS_J1962},
     {}},
    {J1939_PS, CountForm::pins_only, {J1939_SUPPORTED}, {J1939_SIMULTANEOUS}, {J1939_PS_J1962}, {J1939_PS_J1939}},
    {J1708_PS,
     CountForm::pins_only,
     {J1708_SUPPORTED},
     {J1708_SIMULTANEOUS},
     {J1708_PS_J1962},
     {J1708_PS_J1939, J1708_PS_J1708}},
    {TP2_0_PS, CountForm::pins_only, {TP2_0_SUPPORTED}, {TP2_0_SIMULTANEOUS}, {TP2_0_PS_J1962}, {}},
    {J2610_PS, CountForm::pins_only, {J2610_SUPPORTED}, {J2610_SIMULTANEOUS}, {J2610_PS_J1962}, {}},
    {FT_CAN_PS, CountForm::pins_only, {FT_CAN_SUPPORTED}, {}, {FT_CAN_PS_J1962}, {}},
    {FT_ISO15765_PS, CountForm::pins_only, {FT_ISO15765_SUPPORTED}, {}, {FT_ISO15765_PS_J1962}, {}},
    {TP1_6_PS, CountForm::pins_only, {TP1_6_SUPPORTED}, {TP1_6_SIMULTANEOUS}, {TP1_6_PS_J1962}, {}},
    {VZ_KW82_PS, CountForm::pins_only, {KW82_SUPPORTED}, {KW82_SIMULTANEOUS}, {KW82_PS_J1962}, {}},
    {VZ_LIN_PS, CountForm::pins_only, {LIN_SUPPORTED}, {LIN_SIMULTANEOUS}, {LIN_PS_J1962}, {}},
};

// A linear search; an empty list gives false.
bool among(uint32_t value, std::initializer_list<uint32_t> values)
{
    for (uint32_t v : values)
        if (v == value)
            return true;
    return false;
}

void answer(SPARAM& param, uint32_t value)
{
    param.Value = value;
    param.Supported = 1;
}
// Leaves Value as the caller sent it.
void not_supported(SPARAM& param) { param.Supported = 0; }
// What a parameter without its resource or hardware answers: Value 0 as well.
void answer_none(SPARAM& param)
{
    param.Value = 0;
    param.Supported = 0;
}

// A spec with protocol_id 0 stands for a ProtocolID without a default resource. Otherwise the low
// byte of count goes into bits 8-15. For count 3, sae_counted gives 0x301, sae_flag gives 1 and
// pins_only gives 0x300. For count 0, sae_counted and sae_flag give 0 and pins_only gives 0.
// Counts above 255 lose their high bits.
void answer_count(SPARAM& param, const cResourceSpec& spec, uint32_t count, CountForm form)
{
    if (spec.protocol_id == 0)
        return answer_none(param);
    switch (form) {
    case CountForm::sae_counted:
        return answer(param, ((count & 0xFF) << 8) + (count != 0 ? 1 : 0));
    case CountForm::sae_flag:
        return answer(param, count != 0 ? 1 : 0);
    case CountForm::pins_only:
        return answer(param, (count & 0xFF) << 8);
    }
}

// Turns a one-bit mask into a 1-based pin number: 0x1 is pin 1 and 0x40 is pin 7. Callers check
// is_single_bit first, because a mask of 0 would give 33.
uint32_t pin_of_bit(uint32_t bits) { return static_cast<uint32_t>(std::countr_zero(bits)) + 1; }

// A mask of zero bits or of several bits answers unsupported. Otherwise Supported says whether the
// device has a resource of this class and kind on that pin, with variant 0 and second pin 0. Value
// is left as sent.
void answer_pin_switch(const cPassThruDevice& device, SPARAM& param, uint32_t bits, uint32_t bus_class,
                       uint32_t kind)
{
    if (!is_single_bit(bits))
        return not_supported(param);
    param.Supported =
        find_matching_resource(device.resources, bus_class, kind, 0, pin_of_bit(bits), 0) != nullptr ? 1 : 0;
}

void answer_pin_pair(const cPassThruDevice& device, SPARAM& param, const cResourceSpec& spec)
{
    // The high half of Value holds the first pin as a mask, and the low half holds an optional
    // second pin. For example, 0x00400020 asks for pins 7 and 6, and 0x00400000 asks for pin 7
    // alone, which is passed on with pin_b 0.
    const uint32_t high = param.Value >> 16, low = param.Value & 0xFFFF;
    if (!is_single_bit(high) || (low != 0 && !is_single_bit(low)))
        return not_supported(param);
    if (spec.protocol_id == 0)
        return not_supported(param);
    const uint32_t pin_a = pin_of_bit(high), pin_b = low != 0 ? pin_of_bit(low) : 0;
    // The default resource's class, kind and variant are checked against the asked pins, not
    // against the default's own pins.
    param.Supported =
        resource_available(spec.bus_class, spec.transceiver_kind, spec.protocol_variant, pin_a, pin_b, device) ? 1
                                                                                                                : 0;
}

// The read of the main board's serial string goes to the device, and its errors propagate. The six
// characters from index 9 are parsed in base 10. If they start with no digit, the answer is 0.
uint32_t serial_number_value(cPassThruDevice& device)
{
    const std::wstring serial = get_string(device, wire::main_board, wire::string_serial_number);
    if (serial.size() != serial_length)
        return 0;
    // Read as the C library reads a number: digits from the start, the rest ignored.
    return static_cast<uint32_t>(std::wcstoul(serial.substr(9, 6).c_str(), nullptr, 10));
}

// What a parameter of a ProtocolID's row asks.
enum class Asks { supported, simultaneous, j1962_pins, other_pins };

// row points into the static table, so it stays valid after query_of returns.
struct cParameterQuery {
    const cParametersOfProtocol* row;
    Asks asks;
};

// Returns the first match in table order, or nullopt when the parameter is in no list.
std::optional<cParameterQuery> query_of(uint32_t parameter)
{
    for (const cParametersOfProtocol& row : parameters_of_protocols) {
        if (among(parameter, row.supported))
            return cParameterQuery{&row, Asks::supported};
        if (among(parameter, row.simultaneous))
            return cParameterQuery{&row, Asks::simultaneous};
        if (among(parameter, row.j1962_pins))
            return cParameterQuery{&row, Asks::j1962_pins};
        if (among(parameter, row.other_pins))
            return cParameterQuery{&row, Asks::other_pins};
    }
    return std::nullopt;
}

} // namespace

// Uses connect flags 0. When no default resource exists, all fields are value-initialized, so
// protocol_id is 0.
cResourceSpec lookup_default_resource(uint32_t protocol)
{
    return default_resource_for_protocol(protocol, 0).value_or(cResourceSpec{});
}

bool is_single_bit(uint32_t value) { return std::has_single_bit(value); }

// The fixed parameters are answered first; any other parameter falls out of the switch.
// SHORT_TO_GND takes its pin mask from the low half of Value, and PGM_VOLTAGE from the high half.
void get_device_info(cPassThruDevice& device, SPARAM& param)
{
    switch (param.Parameter) {
    case SERIAL_NUMBER:
        return answer(param, serial_number_value(device));
    case ANALOG_IN_SUPPORTED:
    case ANALOG_IN_SIMULTANEOUS:
        return answer_none(param);
    case MAX_NON_VOLATILE_STORAGE:
        return answer(param, nv_store_words);
    case SHORT_TO_GND_J1962:
        return answer_pin_switch(device, param, param.Value & 0xFFFF, ground_class, ground_kind);
    case PGM_VOLTAGE_J1962:
        return answer_pin_switch(device, param, param.Value >> 16, voltage_class, voltage_kind);
    case CONNECT_MEDIA:
        return answer(param, connect_media_j1962);
    }
    const std::optional<cParameterQuery> query = query_of(param.Parameter);
    if (!query)
        return not_supported(param);
    // A ProtocolID without a default resource gets a zero spec here, which answer_count and
    // answer_pin_pair turn into unsupported.
    const cResourceSpec spec = lookup_default_resource(query->row->protocol);
    switch (query->asks) {
    case Asks::supported:
        return answer_count(param, spec, count_supported(device, spec), query->row->form);
    case Asks::simultaneous:
        return answer_count(param, spec, count_simultaneous(device, spec), query->row->form);
    case Asks::j1962_pins:
        return answer_pin_pair(device, param, spec);
    // Pins of another connector answer not supported, and Value is kept.
    case Asks::other_pins:
        break;
    }
    not_supported(param);
}

void get_protocol_info(uint32_t protocol, cPassThruDevice&, SPARAM& param)
{
    // A ProtocolID without a row is answered from a value-initialized cProtocolRow instead of
    // failing.
    const cProtocolRow* found = protocol_row(protocol);
    const cProtocolRow row = found != nullptr ? *found : cProtocolRow{};
    const bool kline = row.k_line;
    const bool iso15765 = row.info.iso15765_transport;
    const bool periodic = row.info.periodic_messages;
    // keep sets only Supported and leaves Value as sent; value_if also writes Value, but only when
    // the answer is supported.
    const auto keep = [&](bool supported) { param.Supported = supported ? 1 : 0; };
    const auto value_if = [&](bool supported, uint32_t value) {
        if (supported)
            answer(param, value);
        else
            not_supported(param);
    };
    switch (param.Parameter) {
    case MAX_PASS_FILTER:
    case MAX_BLOCK_FILTER:
        return value_if(!iso15765, 10);
    case MAX_FILTER_MSG_LENGTH:
        return value_if(!iso15765, 12);
    case MAX_PERIODIC_MSGS:
    case MAX_REPEAT_MESSAGING:
        return value_if(periodic, 10);
    case MAX_PERIODIC_MSG_LENGTH:
        // ISO 15765 channels answer 11 here, one less than the 12 that other channels answer.
        return value_if(periodic, iso15765 ? 11 : 12);
    case DESIRED_DATA_RATE:
        // Asks about the rate the caller put in Value. Supported follows the channel class's rule,
        // and a ProtocolID without a class answers false.
        return keep(data_rate_accepted(protocol, param.Value));
    case PARITY_SUPPORTED:
        return value_if(kline, 7);
    case DATA_BITS_SUPPORTED:
        return value_if(kline, 3);
    case FIVE_BAUD_MOD_SUPPORTED:
        return value_if(kline, 15);
    case L_LINE_SUPPORTED:
        return keep(row.info.l_line);
    case CAN_11_29_IDS_SUPPORTED:
        return keep(row.info.can_ids);
    case CAN_MIXED_FORMAT_SUPPORTED:
        return keep(iso15765);
    case MAX_FLOW_CONTROL_FILTER:
        return value_if(iso15765, 64);
    case MAX_ISO15765_WFT_MAX:
        return value_if(iso15765, 255);
    case TIMESTAMP_RESOLUTION:
        // Answered for every ProtocolID, whether or not it has a row.
        return answer(param, 100);
    default:
        return not_supported(param);
    }
}
