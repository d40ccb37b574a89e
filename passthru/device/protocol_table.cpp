/*
 * Keeps the ProtocolID facts as one constant array and finds rows by linear search. Each fixed-pin
 * ProtocolID shares its resource kind with its _PS twin but gets its pins through on_pins, while
 * the pin-selectable row leaves both pins at zero. The K-line and ISO 15765 queries each read one
 * field of the found row and are false for an ID without a row.
 */
#include "passthru/device/protocol_table.h"

#include <algorithm>

#include "velkqx32.h"

namespace {

// Fields left out of these initializers are zero, so vpw_resource has protocol_variant 0 and every
// kind starts with both pins at zero.
constexpr cResourceNeed vpw_resource{.bus_class = 2, .transceiver_kind = 3};
constexpr cResourceNeed iso9141_resource{.bus_class = 1, .transceiver_kind = 6, .protocol_variant = 3};
constexpr cResourceNeed iso14230_resource{.bus_class = 1, .transceiver_kind = 6, .protocol_variant = 4};
constexpr cResourceNeed can_resource{.bus_class = 0, .transceiver_kind = 0, .protocol_variant = 1};
constexpr cResourceNeed iso15765_resource{.bus_class = 0, .transceiver_kind = 0, .protocol_variant = 2};
constexpr cResourceNeed uart_echo_byte_resource{.bus_class = 1, .transceiver_kind = 6, .protocol_variant = 0};

// The resource of a fixed-pin ProtocolID: its kind on the pins it always uses.
constexpr cResourceNeed on_pins(cResourceNeed need, uint32_t pin_a, uint32_t pin_b)
{
    // `need` is taken by value, so the shared kind constants stay pinless and each fixed-pin row
    // gets its own copy.
    need.pin_a = pin_a;
    need.pin_b = pin_b;
    return need;
}

// Fields not named keep their defaults, so both of these still report periodic messages and no L
// line.
constexpr cProtocolInfoFacts can_info{.can_ids = true};
constexpr cProtocolInfoFacts iso15765_info{.can_ids = true, .iso15765_transport = true};

// Rows without .info keep the cProtocolInfoFacts defaults, periodic messages on and no CAN ids;
// only UART_ECHO_BYTE_PS turns periodic messages off, and only the fixed-pin K-line rows report
// the L line.
constexpr cProtocolRow rows[] = {
    {.protocol_id = J1850VPW, .channel_class = ChannelClass::j1850vpw, .resource = on_pins(vpw_resource, 2, 0)},
    {.protocol_id = J1850VPW_PS,
     .channel_class = ChannelClass::j1850vpw,
     .pin_selectable = true,
     .resource = vpw_resource},
    {.protocol_id = ISO9141,
     .channel_class = ChannelClass::iso9141,
     .k_line = true,
     .info = {.l_line = true},
     .resource = on_pins(iso9141_resource, 7, 15)},
    {.protocol_id = ISO9141_PS,
     .channel_class = ChannelClass::iso9141,
     .pin_selectable = true,
     .k_line = true,
     .resource = iso9141_resource},
    {.protocol_id = ISO14230,
     .channel_class = ChannelClass::iso14230,
     .k_line = true,
     .info = {.l_line = true},
     .resource = on_pins(iso14230_resource, 7, 15)},
    {.protocol_id = ISO14230_PS,
     .channel_class = ChannelClass::iso14230,
     .pin_selectable = true,
     .k_line = true,
     .resource = iso14230_resource},
    {.protocol_id = CAN,
     .channel_class = ChannelClass::can,
     .info = can_info,
     .resource = on_pins(can_resource, 6, 14)},
    {.protocol_id = CAN_PS,
     .channel_class = ChannelClass::can,
     .pin_selectable = true,
     .info = can_info,
     .resource = can_resource},
    {.protocol_id = ISO15765,
     .channel_class = ChannelClass::iso15765,
     .info = iso15765_info,
     .resource = on_pins(iso15765_resource, 6, 14)},
    {.protocol_id = ISO15765_PS,
     .channel_class = ChannelClass::iso15765,
     .pin_selectable = true,
     .info = iso15765_info,
     .resource = iso15765_resource},
    {.protocol_id = UART_ECHO_BYTE_PS,
     .channel_class = ChannelClass::uart_echo_byte,
     .pin_selectable = true,
     .info = {.periodic_messages = false},
     .resource = uart_echo_byte_resource},
};

} // namespace

std::span<const cProtocolRow> protocol_table()
{
    return rows;
}

const cProtocolRow* protocol_row(uint32_t protocol_id)
{
    // Linear search over the eleven rows; the first row carrying the ID is returned.
    const auto it = std::find_if(std::begin(rows), std::end(rows),
                                 [&](const cProtocolRow& row) { return row.protocol_id == protocol_id; });
    return it == std::end(rows) ? nullptr : &*it;
}

bool is_k_line_protocol(uint32_t protocol_id)
{
    const cProtocolRow* row = protocol_row(protocol_id);
    // An ID without a row counts as not K-line instead of being an error, so callers need no
    // separate row check.
    return row != nullptr && row->k_line;
}

bool is_iso15765_protocol(uint32_t protocol_id)
{
    const cProtocolRow* row = protocol_row(protocol_id);
    return row != nullptr && row->info.iso15765_transport;
}
