// What a ProtocolID needs of the hardware, and the questions that connect, pin selection, programming
// voltage and the information ioctls ask of a device's resource set: is there hardware for a protocol,
// is all of it busy, are these pins taken, which free resource does a new channel get. Nothing here
// keeps state: the only memory of what is in use is the set of channels and their addresses.
#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <utility>

#include "passthru/common/valdra_address.h"
#include "passthru/device/protocol_table.h"
#include "passthru/device/resource.h"

class cPassThruChannel;
class cPassThruDevice;

// What a ProtocolID needs: the kind of hardware function and, for the fixed-pin protocols, its pins.
struct cResourceSpec {
    uint32_t protocol_id = 0;
    uint32_t pin_a = 0;
    uint32_t pin_b = 0;
    uint32_t bus_class = 0;
    uint32_t transceiver_kind = 0;
    uint32_t protocol_variant = 0;

    bool names_pins() const { return pin_a != 0 || pin_b != 0; }
    friend bool operator==(const cResourceSpec&, const cResourceSpec&) = default;
};

// A group of hardware: (board address bit, group).
using cResourceGroup = std::pair<uint8_t, uint8_t>;
using cResourceGroups = std::set<cResourceGroup>;

// The default spec of the ProtocolID, from its row; ISO9141_K_LINE_ONLY makes the K-line protocols need
// pin A alone.
std::optional<cResourceSpec> default_resource_for_protocol(uint32_t protocol, uint32_t connect_flags);

// True when the device has a resource for the ProtocolID's default spec.
bool protocol_supported(uint32_t connect_flags, uint32_t protocol, const cPassThruDevice& device);

// True when a new channel of the ProtocolID would find no group left, counting the groups that the
// channels still waiting for their pins will need.
bool hardware_busy(cPassThruDevice& device, uint32_t protocol, uint32_t connect_flags);

// True when a non-zero pin of the pair carries programming voltage, is grounded, or is a pin of a
// channel of the device.
bool pins_in_use(const cPassThruDevice& device, uint32_t pin_a, uint32_t pin_b);
// Before programming voltage goes onto `pin`: grounded or used by a channel.
bool pin_busy_for_voltage(const cPassThruDevice& device, uint32_t pin);
// Before `pin` is shorted to ground: carrying programming voltage or used by a channel, except a
// K-line channel's pin 15.
bool pin_busy_for_ground(const cPassThruDevice& device, uint32_t pin);

// The address of the first resource equal in all five values whose group no channel holds.
std::optional<cValdraAddress> pick_free_resource(uint32_t bus_class, uint32_t transceiver_kind,
                                                 uint32_t protocol_variant, uint32_t pin_a, uint32_t pin_b,
                                                 cPassThruDevice& device);

// The raw CAN resource beside the ISO 15765 resource at `address`: same board and group, same kind
// and pins.
std::optional<cValdraAddress> find_companion_can_resource(const cPassThruDevice& device, cValdraAddress address);

// True when a resource matches the request (pins compared only when the request names one).
bool resource_available(uint32_t bus_class, uint32_t transceiver_kind, uint32_t protocol_variant, uint32_t pin_a,
                        uint32_t pin_b, const cPassThruDevice& device);

// The pin-selectable channels the device offers for the requested resource, and how many of them can run at once.
uint32_t count_supported(const cPassThruDevice& device, const cResourceSpec& spec);
uint32_t count_simultaneous(const cPassThruDevice& device, const cResourceSpec& spec);

// The searches behind these operations. Each walks the resource set in its order, so the first
// resource found is the first in that order; null or empty when none is found.
const cResource* find_matching_resource(const cResourceSet& resources, uint32_t bus_class, uint32_t transceiver_kind,
                                        uint32_t protocol_variant, uint32_t pin_a, uint32_t pin_b);
const cResource* find_channel_resource(const cResourceSet& resources, const cPassThruChannel& channel);
// Looks each address up under the lock of the device's channel map: the reader thread reads it too.
const cResource* find_group_in_use(cPassThruDevice& device, uint8_t board_bit, uint8_t group);
const cResource* find_free_matching_resource(cPassThruDevice& device, uint32_t bus_class, uint32_t transceiver_kind,
                                             uint32_t protocol_variant, uint32_t pin_a, uint32_t pin_b);
const cResource* find_resource_by_address(const cResourceSet& resources, cValdraAddress address);
const cResource* find_can_resource_in_group(const cResourceSet& resources, uint8_t board_bit, uint8_t group,
                                            uint32_t bus_class, uint32_t transceiver_kind, uint32_t pin_a,
                                            uint32_t pin_b);
uint32_t count_pin_pairs(const cResourceSet& resources, const cResourceSpec& spec);
uint32_t count_groups(const cResourceSet& resources, const cResourceSpec& spec);
// The groups among `resources` that hold a resource for the ProtocolID's default spec.
cResourceGroups free_groups_for_protocol(uint32_t protocol, uint32_t connect_flags, const cResourceSet& resources);
