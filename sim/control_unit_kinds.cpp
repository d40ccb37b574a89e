/*
 * Lists the control-unit kinds a simulated vehicle can be given and looks one up by name. Each row
 * holds a name, a network kind, a help text and an attach function. Each attach function attaches
 * a unit and returns a DetachUnit closure. The closure holds its own copy of what attach returned
 * and calls detach on it.
 */
#include "sim/control_unit_kinds.h"

#include <algorithm>
#include <iterator>

#include "sim/serial_units.h"
#include "sim/uds_control_unit.h"

namespace vz::sim {

namespace {

DetachUnit attach_uds(SimVehicle& vehicle, NetworkId network)
{
    const auto unit = UdsControlUnit::attach(vehicle, UdsUnitOptions{.network = network});
    return [unit] { unit->detach(); };
}

// As a template on the serial kind, this turns each SerialUnitKind into a plain function that fits
// the attach pointer of ControlUnitKind, which has no argument for the kind.
template <SerialUnitKind Kind>
DetachUnit attach_serial(SimVehicle& vehicle, NetworkId network)
{
    const auto unit = SerialControlUnit::attach(vehicle, Kind, network);
    return [unit] { unit->detach(); };
}

// control_unit_kinds returns the rows in this order.
constexpr ControlUnitKind kinds[] = {
    {"uds", NetworkKind::can, "ISO 15765 unit: request 7E0, response 7E8, functional 7DF", attach_uds},
    {"iso9141", NetworkKind::kline,
     "ISO 9141 unit: five-baud at 0x33 (key bytes 08 08);\n"
     "                   68 6A F1 01 00 -> 48 6B 10 41 00 BE 3E B8 11;\n"
     "                   68 6A F1 3E -> 48 6B 10 7E; other services -> 7F <service> 11",
     attach_serial<SerialUnitKind::iso9141>},
    {"iso14230", NetworkKind::kline,
     "ISO 14230 unit: fast init C1 33 F1 81 -> 83 F1 10 C1 EF 8F;\n"
     "                   five-baud at 0x33 (key bytes 8F E9);\n"
     "                   C2 33 F1 01 00 -> 86 F1 10 41 00 BE 3E B8 11;\n"
     "                   C1 33 F1 3E -> 81 F1 10 7E; other services -> 7F <service> 11",
     attach_serial<SerialUnitKind::iso14230>},
    {"vpw", NetworkKind::vpw, "J1850 VPW unit: 68 6A F1 01 00 -> 48 6B 10 41 00 BE 3E B8 11",
     attach_serial<SerialUnitKind::vpw>},
    {"echo-byte", NetworkKind::kline,
     "echo-byte unit: five-baud at 0x33 (key bytes 8F E9), then its start-up\n"
     "                   blocks, each to be acknowledged within 500 ms, and its own\n"
     "                   acknowledge; then it acknowledges every block of the tester",
     attach_serial<SerialUnitKind::echo_byte>},
};

} // namespace

std::span<const ControlUnitKind> control_unit_kinds()
{
    return kinds;
}

// Matching is exact and case-sensitive, by a linear search in row order. A name with no match
// gives null.
const ControlUnitKind* find_control_unit_kind(std::string_view name)
{
    const auto it = std::find_if(std::begin(kinds), std::end(kinds),
                                 [&](const ControlUnitKind& kind) { return name == kind.name; });
    return it == std::end(kinds) ? nullptr : &*it;
}

} // namespace vz::sim
