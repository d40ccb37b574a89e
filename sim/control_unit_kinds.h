// The kinds of control unit that `velksim --ecu KIND:NETWORK` puts on a vehicle, one row each: the
// name it is given by, the kind of network it goes on, what it answers (for `velksim --help`, which
// the README copies and scripts/check-readme.sh compares), and the function that attaches one.
#pragma once
#include <functional>
#include <span>
#include <string_view>

#include "sim/sim_vehicle.h"

namespace vz::sim {

// Takes an attached unit off its vehicle again; called before the vehicle goes.
using DetachUnit = std::function<void()>;

struct ControlUnitKind {
    const char* name;
    NetworkKind network;
    const char* answers;
    DetachUnit (*attach)(SimVehicle& vehicle, NetworkId network);
};

std::span<const ControlUnitKind> control_unit_kinds();
// The kind named `name`, null when there is none.
const ControlUnitKind* find_control_unit_kind(std::string_view name);

} // namespace vz::sim
