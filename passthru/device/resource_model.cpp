/*
 * Answers a device's resource questions from its resource set: whether a protocol's default
 * resource exists or is free, how many pin pairs or groups could run it, and which pins are taken.
 * A protocol's spec comes from its table row; a resource matches a spec by kind and, when the spec
 * names pins, by both pins. A group is a board bit with a group number, and a channel holding an
 * address occupies its resource's whole group. Lookups return the first match in set order, which
 * goes by wire address first.
 */
#include "passthru/device/resource_model.h"

#include <algorithm>
#include <map>
#include <vector>

#include "passthru/device/channel_base.h"
#include "passthru/device/device.h"
#include "velkqx32.h"

namespace {

bool same_kind(const cResource& r, uint32_t bus_class, uint32_t transceiver_kind, uint32_t protocol_variant)
{
    return r.bus_class == bus_class && r.transceiver_kind == transceiver_kind && r.protocol_variant == protocol_variant;
}

// A request that names no pin accepts any pins; one that names a pin needs both to be equal.
bool matches(const cResource& r, uint32_t bus_class, uint32_t transceiver_kind, uint32_t protocol_variant,
             uint32_t pin_a, uint32_t pin_b)
{
    if (!same_kind(r, bus_class, transceiver_kind, protocol_variant))
        return false;
    // A spec with one pin set still compares both, so a K-line-only spec of pins 7 and 0 matches
    // only a resource whose pins are 7 and 0.
    return (pin_a == 0 && pin_b == 0) || (r.pin_a == pin_a && r.pin_b == pin_b);
}

bool matches(const cResource& r, const cResourceSpec& spec)
{
    return matches(r, spec.bus_class, spec.transceiver_kind, spec.protocol_variant, spec.pin_a, spec.pin_b);
}

cResourceGroup group_of(const cResource& r)
{
    return {r.board_bit, r.group};
}

// Collects distinct board-and-group pairs, so two matching resources on the same hardware count
// once.
cResourceGroups matching_groups(const cResourceSet& resources, const cResourceSpec& spec)
{
    cResourceGroups groups;
    for (const cResource& r : resources) {
        if (matches(r, spec))
            groups.insert(group_of(r));
    }
    return groups;
}

template <class Predicate>
const cResource* first_resource(const cResourceSet& resources, Predicate predicate)
{
    // std::set iterates in operator< order, so the first hit has the lowest wire address among the
    // matches.
    const auto it = std::find_if(resources.begin(), resources.end(), predicate);
    return it == resources.end() ? nullptr : &*it;
}

std::vector<cPassThruChannel*> channels_of(const cPassThruDevice& device)
{
    return device.attached_channels();
}

bool pin_of_channel(const cPassThruChannel& channel, uint32_t pin)
{
    return pin != 0 && (channel.pins.pin1 == pin || channel.pins.pin2 == pin);
}

} // namespace

std::optional<cResourceSpec> default_resource_for_protocol(uint32_t protocol, uint32_t connect_flags)
{
    const cProtocolRow* row = protocol_row(protocol);
    if (row == nullptr)
        return std::nullopt;
    const cResourceNeed& need = row->resource;
    cResourceSpec spec{.protocol_id = protocol,
                       .pin_a = need.pin_a,
                       .pin_b = need.pin_b,
                       .bus_class = need.bus_class,
                       .transceiver_kind = need.transceiver_kind,
                       .protocol_variant = need.protocol_variant};
    // ISO9141_K_LINE_ONLY drops pin B for K-line rows, so ISO9141 on pins 7 and 15 becomes 7 and
    // 0; on a _PS row both pins are already 0.
    if (row->k_line && (connect_flags & ISO9141_K_LINE_ONLY) != 0)
        spec.pin_b = 0;
    return spec;
}

bool protocol_supported(uint32_t connect_flags, uint32_t protocol, const cPassThruDevice& device)
{
    const auto spec = default_resource_for_protocol(protocol, connect_flags);
    // False for an ID without a row and when no resource of its kind and pins exists, whether free
    // or held.
    return spec && find_matching_resource(device.resources, spec->bus_class, spec->transceiver_kind,
                                          spec->protocol_variant, spec->pin_a, spec->pin_b) != nullptr;
}

bool hardware_busy(cPassThruDevice& device, uint32_t protocol, uint32_t connect_flags)
{
    const auto spec = default_resource_for_protocol(protocol, connect_flags);
    // An ID without a row reports busy rather than unsupported.
    if (!spec)
        return true;

    // The groups that channels holding a device address occupy are not free; the channels left are
    // those still waiting for their pins.
    cResourceSet free_resources = device.resources;
    std::vector<cPassThruChannel*> waiting;
    for (cPassThruChannel* channel : channels_of(device)) {
        // Channels without an address have not been placed yet; they are weighed below instead of
        // removing a group.
        if (!channel->has_address()) {
            waiting.push_back(channel);
            continue;
        }
        // An address outside the resource set (no longer on a board) occupies no group.
        const cResource* held = find_channel_resource(device.resources, *channel);
        if (held == nullptr)
            continue;
        const cResourceGroup taken = group_of(*held);
        // Removes every resource of the occupied group, not only the held one, because the group
        // shares one piece of hardware.
        std::erase_if(free_resources, [&](const cResource& r) { return group_of(r) == taken; });
    }

    const cResourceGroups candidates = free_groups_for_protocol(protocol, connect_flags, free_resources);
    if (candidates.empty())
        return true;
    // When the spec names pins, any free candidate is enough; waiting channels are weighed only
    // for a pinless spec.
    if (spec->names_pins())
        return false;

    // Each waiting channel of another protocol will need a group of its own; groups that suit only
    // that protocol are spent first.
    uint32_t count = 0;
    std::map<uint32_t, uint32_t> waiting_by_protocol;
    for (const cPassThruChannel* channel : waiting) {
        // Each waiting channel of the same protocol claims one candidate group directly.
        if (channel->protocol_equals(protocol))
            ++count;
        else
            ++waiting_by_protocol[channel->protocol_id()];
    }
    uint32_t reserved = 0;
    // For each other protocol only the demand its groups outside the candidates cannot cover is
    // taken from the candidates; three waiting channels of a protocol with one such outside group
    // reserve two candidates.
    for (const auto& [other, needed] : waiting_by_protocol) {
        const cResourceGroups groups = free_groups_for_protocol(other, connect_flags, free_resources);
        const auto outside = static_cast<uint32_t>(std::count_if(
            groups.begin(), groups.end(), [&](const cResourceGroup& g) { return !candidates.contains(g); }));
        if (needed > outside)
            reserved += needed - outside;
    }
    // Busy unless a candidate is left after the claims: 3 candidates with 1 same-protocol waiter
    // and 2 reserved gives 1 + 2 < 3 false, so busy.
    return !(count + reserved < candidates.size());
}

bool pins_in_use(const cPassThruDevice& device, uint32_t pin_a, uint32_t pin_b)
{
    // Two zero pins name nothing and never conflict.
    if (pin_a == 0 && pin_b == 0)
        return false;
    // A pin already driven as the device's voltage or ground pin counts as taken.
    for (const uint32_t taken : {device.voltage_pin, device.ground_pin}) {
        if ((pin_a != 0 && pin_a == taken) || (pin_b != 0 && pin_b == taken))
            return true;
    }
    const auto channels = channels_of(device);
    // A zero pin of the request never matches a channel, because pin_of_channel rejects 0.
    return std::any_of(channels.begin(), channels.end(), [&](const cPassThruChannel* channel) {
        return pin_of_channel(*channel, pin_a) || pin_of_channel(*channel, pin_b);
    });
}

bool pin_busy_for_voltage(const cPassThruDevice& device, uint32_t pin)
{
    if (pin == 0)
        return false;
    // A pin already used as ground is busy, as is any pin an attached channel uses.
    if (pin == device.ground_pin)
        return true;
    const auto channels = channels_of(device);
    return std::any_of(channels.begin(), channels.end(),
                       [&](const cPassThruChannel* channel) { return pin_of_channel(*channel, pin); });
}

bool pin_busy_for_ground(const cPassThruDevice& device, uint32_t pin)
{
    if (pin == 0)
        return false;
    if (pin == device.voltage_pin)
        return true;
    // Shorting pin 15 to ground is allowed beside a K-line channel on it.
    const auto channels = channels_of(device);
    return std::any_of(channels.begin(), channels.end(), [&](const cPassThruChannel* channel) {
        // Grounding pin 15 beside an ISO9141 channel on pins 7 and 15 is allowed, but beside a
        // CAN_PS channel using pin 15 the pin is busy.
        return pin_of_channel(*channel, pin) && !(pin == 15 && is_k_line_protocol(channel->protocol_id()));
    });
}

std::optional<cValdraAddress> pick_free_resource(uint32_t bus_class, uint32_t transceiver_kind,
                                                 uint32_t protocol_variant, uint32_t pin_a, uint32_t pin_b,
                                                 cPassThruDevice& device)
{
    // Unlike find_matching_resource, zero pins here must equal zero pins exactly, and the
    // resource's whole group must hold no channel.
    const cResource* r = find_free_matching_resource(device, bus_class, transceiver_kind, protocol_variant, pin_a,
                                                     pin_b);
    if (r == nullptr)
        return std::nullopt;
    return r->address();
}

std::optional<cValdraAddress> find_companion_can_resource(const cPassThruDevice& device, cValdraAddress address)
{
    // The ISO resource's own group is searched for a resource of protocol variant 1, the plain CAN
    // kind, with the same bus class, transceiver kind and pins; either search failing gives
    // nullopt.
    const cResource* iso = find_resource_by_address(device.resources, address);
    if (iso == nullptr)
        return std::nullopt;
    const cResource* can = find_can_resource_in_group(device.resources, iso->board_bit, iso->group, iso->bus_class,
                                                      iso->transceiver_kind, iso->pin_a, iso->pin_b);
    if (can == nullptr)
        return std::nullopt;
    return can->address();
}

bool resource_available(uint32_t bus_class, uint32_t transceiver_kind, uint32_t protocol_variant, uint32_t pin_a,
                        uint32_t pin_b, const cPassThruDevice& device)
{
    // The same test as protocol_supported but with the caller's own kind and pins; open channels
    // never make it false.
    return find_matching_resource(device.resources, bus_class, transceiver_kind, protocol_variant, pin_a, pin_b) !=
           nullptr;
}

uint32_t count_supported(const cPassThruDevice& device, const cResourceSpec& spec)
{
    // Counts distinct pin pairs that could carry the spec, so CAN on pins 6 and 14 offered by two
    // boards counts once.
    return count_pin_pairs(device.resources, spec);
}

uint32_t count_simultaneous(const cPassThruDevice& device, const cResourceSpec& spec)
{
    // Counts the pieces of hardware that could run the spec at the same time, ignoring channels
    // already open on them.
    return count_groups(device.resources, spec);
}

const cResource* find_matching_resource(const cResourceSet& resources, uint32_t bus_class, uint32_t transceiver_kind,
                                        uint32_t protocol_variant, uint32_t pin_a, uint32_t pin_b)
{
    return first_resource(resources, [&](const cResource& r) {
        return matches(r, bus_class, transceiver_kind, protocol_variant, pin_a, pin_b);
    });
}

const cResource* find_channel_resource(const cResourceSet& resources, const cPassThruChannel& channel)
{
    // Matches by address alone, so a channel whose address is no longer in the set finds nothing.
    return first_resource(resources, [&](const cResource& r) { return channel.address_equals(r.address()); });
}

const cResource* find_group_in_use(cPassThruDevice& device, uint8_t board_bit, uint8_t group)
{
    return first_resource(device.resources, [&](const cResource& r) {
        // A group is in use when any of its resources, matching or not, has a channel registered
        // at its address.
        return r.board_bit == board_bit && r.group == group && device.channels.lookup(r.address()) != nullptr;
    });
}

const cResource* find_free_matching_resource(cPassThruDevice& device, uint32_t bus_class, uint32_t transceiver_kind,
                                             uint32_t protocol_variant, uint32_t pin_a, uint32_t pin_b)
{
    return first_resource(device.resources, [&](const cResource& r) {
        return same_kind(r, bus_class, transceiver_kind, protocol_variant) && r.pin_a == pin_a && r.pin_b == pin_b &&
               find_group_in_use(device, r.board_bit, r.group) == nullptr;
    });
}

const cResource* find_resource_by_address(const cResourceSet& resources, cValdraAddress address)
{
    return first_resource(resources, [&](const cResource& r) { return r.address() == address; });
}

const cResource* find_can_resource_in_group(const cResourceSet& resources, uint8_t board_bit, uint8_t group,
                                            uint32_t bus_class, uint32_t transceiver_kind, uint32_t pin_a,
                                            uint32_t pin_b)
{
    return first_resource(resources, [&](const cResource& r) {
        return r.board_bit == board_bit && r.group == group && same_kind(r, bus_class, transceiver_kind, 1) &&
               r.pin_a == pin_a && r.pin_b == pin_b;
    });
}

uint32_t count_pin_pairs(const cResourceSet& resources, const cResourceSpec& spec)
{
    std::set<std::pair<uint32_t, uint32_t>> pairs;
    for (const cResource& r : resources) {
        if (matches(r, spec))
            pairs.emplace(r.pin_a, r.pin_b);
    }
    return static_cast<uint32_t>(pairs.size());
}

uint32_t count_groups(const cResourceSet& resources, const cResourceSpec& spec)
{
    return static_cast<uint32_t>(matching_groups(resources, spec).size());
}

cResourceGroups free_groups_for_protocol(uint32_t protocol, uint32_t connect_flags, const cResourceSet& resources)
{
    const auto spec = default_resource_for_protocol(protocol, connect_flags);
    // The resource set is taken as given, so hardware_busy passes one already stripped of occupied
    // groups; an ID without a row gives no groups.
    return spec ? matching_groups(resources, *spec) : cResourceGroups{};
}
