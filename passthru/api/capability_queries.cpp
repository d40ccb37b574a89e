#include "passthru/api/capability_queries.h"

#include <bit>
#include <cwchar>
#include <initializer_list>

#include "passthru/api/channel_factory.h"
#include "passthru/device/device.h"
#include "passthru/device/device_commands.h"
#include "passthru/protocol/wire_protocol.h"

namespace {

constexpr uint32_t serial_length = 16;
constexpr uint32_t nv_store_words = 10;
constexpr uint32_t connect_media_j1962 = 2;
constexpr uint32_t ground_class = 4, ground_kind = 11, voltage_class = 5, voltage_kind = 12;

struct cParameterProtocol {
    std::initializer_list<uint32_t> parameters;
    uint32_t protocol;
};

const cParameterProtocol parameter_protocols[] = {
    {{2, 25, 53}, J1850PWM_PS},
    {{3, 26, 54}, J1850VPW_PS},
    {{4, 27, 28, 55}, ISO9141_PS},
    {{5, 29, 30, 56}, ISO14230_PS},
    {{6, 31, 57}, CAN_PS},
    {{7, 32, 58}, ISO15765_PS},
    {{8, 59}, SCI_A_ENGINE},
    {{9, 60}, SCI_A_TRANS},
    {{10, 61}, SCI_B_ENGINE},
    {{11, 62}, SCI_B_TRANS},
    {{12, 34, 63}, SW_ISO15765_PS},
    {{13, 33, 64}, SW_CAN_PS},
    {{14, 35, 65}, GM_UART_PS},
    {{15, 36, 66}, UART_ECHO_BYTE_PS},
    {{16, 37, 67}, HONDA_DIAGH_PS},
    {{17, 38, 42, 68}, J1939_PS},
    {{18, 39, 43, 48, 69}, J1708_PS},
    {{19, 40, 70}, TP2_0_PS},
    {{20, 41, 71}, J2610_PS},
    {{49, 51}, FT_CAN_PS},
    {{50, 52}, FT_ISO15765_PS},
    {{80, 81, 82}, TP1_6_PS},
    {{257, 258, 259}, VZ_KW82_PS},
    {{260, 261, 262}, VZ_LIN_PS},
};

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
void not_supported(SPARAM& param) { param.Supported = 0; }

enum class CountForm { sae_counted, sae_flag, pins_only };

// A count of pin-selectable channels in bits 8-15, and in bits 0-7 the mark of the SAE form.
void answer_count(SPARAM& param, const cResourceSpec& spec, uint32_t count, CountForm form)
{
    if (spec.protocol_id == 0) {
        param.Value = 0;
        param.Supported = 0;
        return;
    }
    switch (form) {
    case CountForm::sae_counted:
        return answer(param, ((count & 0xFF) << 8) + (count != 0 ? 1 : 0));
    case CountForm::sae_flag:
        return answer(param, count != 0 ? 1 : 0);
    case CountForm::pins_only:
        return answer(param, (count & 0xFF) << 8);
    }
}

uint32_t pin_of_bit(uint32_t bits) { return static_cast<uint32_t>(std::countr_zero(bits)) + 1; }

void answer_pin_switch(const cPassThruDevice& device, SPARAM& param, uint32_t bits, uint32_t bus_class,
                       uint32_t kind)
{
    if (!is_single_bit(bits))
        return not_supported(param);
    param.Supported =
        find_matching_resource(device.resources, bus_class, kind, 0, pin_of_bit(bits), 0) != nullptr ? 1 : 0;
}

void answer_pin_pair(const cPassThruDevice& device, SPARAM& param)
{
    const uint32_t high = param.Value >> 16, low = param.Value & 0xFFFF;
    if (!is_single_bit(high) || (low != 0 && !is_single_bit(low)))
        return not_supported(param);
    const cResourceSpec spec = lookup_default_resource(protocol_for_info_parameter(param.Parameter));
    if (spec.protocol_id == 0)
        return not_supported(param);
    const uint32_t pin_a = pin_of_bit(high), pin_b = low != 0 ? pin_of_bit(low) : 0;
    param.Supported =
        resource_available(spec.bus_class, spec.transceiver_kind, spec.protocol_variant, pin_a, pin_b, device) ? 1
                                                                                                                : 0;
}

uint32_t serial_number_value(cPassThruDevice& device)
{
    const std::wstring serial = get_string(device, wire::main_board, wire::string_serial_number);
    if (serial.size() != serial_length)
        return 0;
    // Read as the C library reads a number: digits from the start, the rest ignored.
    return static_cast<uint32_t>(std::wcstoul(serial.substr(9, 6).c_str(), nullptr, 10));
}

} // namespace

uint32_t protocol_for_info_parameter(uint32_t parameter)
{
    for (const cParameterProtocol& row : parameter_protocols)
        if (among(parameter, row.parameters))
            return row.protocol;
    return 0;
}

cResourceSpec lookup_default_resource(uint32_t protocol)
{
    return default_resource_for_protocol(protocol, 0).value_or(cResourceSpec{});
}

bool is_single_bit(uint32_t value) { return std::has_single_bit(value); }

void get_device_info(cPassThruDevice& device, SPARAM& param)
{
    const uint32_t p = param.Parameter;
    const auto spec = [&] { return lookup_default_resource(protocol_for_info_parameter(p)); };
    if (p == SERIAL_NUMBER)
        return answer(param, serial_number_value(device));
    if (p >= 2 && p <= 7)
        return answer_count(param, spec(), count_supported(device, spec()), CountForm::sae_counted);
    if (p >= 8 && p <= 11)
        return answer_count(param, spec(), count_supported(device, spec()), CountForm::sae_flag);
    if ((p >= 12 && p <= 20) || among(p, {49, 50, 80, 257, 260}))
        return answer_count(param, spec(), count_supported(device, spec()), CountForm::pins_only);
    if (p >= 53 && p <= 58)
        return answer_count(param, spec(), count_simultaneous(device, spec()), CountForm::sae_counted);
    if (p >= 59 && p <= 62)
        return answer_count(param, spec(), count_simultaneous(device, spec()), CountForm::sae_flag);
    if ((p >= 63 && p <= 71) || among(p, {81, 258, 261}))
        return answer_count(param, spec(), count_simultaneous(device, spec()), CountForm::pins_only);
    if (p == 21 || p == 72) {
        param.Value = 0;
        param.Supported = 0;
        return;
    }
    if (p == MAX_NON_VOLATILE_STORAGE)
        return answer(param, nv_store_words);
    if (p == SHORT_TO_GND_J1962)
        return answer_pin_switch(device, param, param.Value & 0xFFFF, ground_class, ground_kind);
    if (p == PGM_VOLTAGE_J1962)
        return answer_pin_switch(device, param, param.Value >> 16, voltage_class, voltage_kind);
    if ((p >= 25 && p <= 41) || among(p, {51, 52, 82, 259, 262}))
        return answer_pin_pair(device, param);
    if (p == CONNECT_MEDIA)
        return answer(param, connect_media_j1962);
    not_supported(param);
}

void get_protocol_info(uint32_t protocol, cPassThruDevice&, SPARAM& param)
{
    const cProtocolRow* found = protocol_row(protocol);
    const cProtocolRow row = found != nullptr ? *found : cProtocolRow{};
    const bool kline = row.k_line;
    const bool iso15765 = row.info.iso15765_transport;
    const bool periodic = row.info.periodic_messages;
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
        return value_if(periodic, iso15765 ? 11 : 12);
    case DESIRED_DATA_RATE:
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
        return answer(param, 100);
    default:
        return not_supported(param);
    }
}
