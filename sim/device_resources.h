// What each resource id of the simulated device is, one row each: the family of its channel (which
// network it drives and how its messages go on it) and, for an ISO 15765 resource, the raw-CAN
// resource of the same controller. Every board type uses the same ids for the same hardware.
// A resource without a row opens as a channel that reaches no network.
#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "sim/vehicle_network.h"

namespace vz::sim {

enum class ResourceFamily : uint8_t {
    none,
    raw_can,    // a CAN controller whose frames go to and from the bus as they are
    iso15765,   // a CAN controller running the device's ISO 15765 transport
    kline,      // an ISO 9141 / ISO 14230 transceiver: the device adds and strips the checksum byte
    echo_byte,  // the echo-byte UART on a K-line: its messages carry no checksum of the device's
    vpw,        // the J1850 VPW transceiver
    pin_switch, // a switch that pins are put on without a device channel
};

// Resource ids of the switches that pins are put on without a device channel.
inline constexpr uint8_t programming_voltage_resource = 128;
inline constexpr uint8_t ground_switch_resource = 129;

struct DeviceResource {
    uint8_t id = 0;
    ResourceFamily family = ResourceFamily::none;
    // An ISO 15765 resource's raw-CAN companion: same board, group and pins, one controller.
    uint8_t companion_can = 0;
};

std::span<const DeviceResource> device_resources();

// The row of a resource id; a row of family `none` for an id without one. A table look-up, cheap
// enough for every message.
const DeviceResource& device_resource(uint8_t id);

// The kind of network a resource drives; none for the switches and the ids without a row.
std::optional<NetworkKind> network_kind_of_resource(uint8_t id);

inline bool is_raw_can_resource(uint8_t id)
{
    return device_resource(id).family == ResourceFamily::raw_can;
}
inline bool is_iso15765_resource(uint8_t id)
{
    return device_resource(id).family == ResourceFamily::iso15765;
}
inline bool is_pin_switch_resource(uint8_t id)
{
    return device_resource(id).family == ResourceFamily::pin_switch;
}
// The device puts a checksum byte after each message of the resource unless told not to.
inline bool adds_kline_checksum(uint8_t id)
{
    return device_resource(id).family == ResourceFamily::kline;
}

// The network that a device channel at `resource` reaches with pins `pin_a`, `pin_b` switched on; none
// for a resource that drives no simulated network or pins that carry none.
std::optional<NetworkId> network_of_channel(uint8_t resource, uint32_t pin_a, uint32_t pin_b);

// The raw-CAN resource that works beside an ISO 15765 one; none for another resource.
std::optional<uint8_t> companion_can_resource(uint8_t iso_resource);
// The ISO 15765 resource whose companion `can_resource` is; none for another resource.
std::optional<uint8_t> iso15765_resource_beside(uint8_t can_resource);

} // namespace vz::sim
