/*
 * Maps each resource id of the simulated device to its row and to the kind of network it drives,
 * through an index built at compile time. The `rows` table is the only source. `make_index`
 * spreads it into a 256-entry array keyed by id, so any `uint8_t` id finds its row with no search.
 * It also builds a reverse array from each raw-CAN companion to its ISO 15765 resource. Ids
 * without a row keep family `none`, so they reach no network.
 */
#include "sim/device_resources.h"

#include <array>

namespace vz::sim {

namespace {

// A row's `companion_can` names a `raw_can` row of this table. For example, 6 pairs with 5 and 198
// with 197.
constexpr DeviceResource rows[] = {
    {.id = 1, .family = ResourceFamily::vpw},
    {.id = 3, .family = ResourceFamily::kline},
    {.id = 4, .family = ResourceFamily::kline},
    {.id = 5, .family = ResourceFamily::raw_can},
    {.id = 6, .family = ResourceFamily::iso15765, .companion_can = 5},
    {.id = 13, .family = ResourceFamily::echo_byte},
    {.id = 21, .family = ResourceFamily::raw_can},
    {.id = 22, .family = ResourceFamily::iso15765, .companion_can = 21},
    {.id = 25, .family = ResourceFamily::kline},
    {.id = 26, .family = ResourceFamily::kline},
    {.id = programming_voltage_resource, .family = ResourceFamily::pin_switch},
    {.id = ground_switch_resource, .family = ResourceFamily::pin_switch},
    {.id = 197, .family = ResourceFamily::raw_can},
    {.id = 198, .family = ResourceFamily::iso15765, .companion_can = 197},
    {.id = 229, .family = ResourceFamily::raw_can},
    {.id = 230, .family = ResourceFamily::iso15765, .companion_can = 229},
};

// Every id's row, and the ISO 15765 resource beside each companion, by id: the message path looks
// resources up for every frame.
struct ResourceIndex {
    std::array<DeviceResource, 256> by_id{};
    // A 0 here means "no ISO 15765 resource beside this id". No row has id 0, so 0 is never a real
    // resource.
    std::array<uint8_t, 256> iso_beside{};
};

constexpr ResourceIndex make_index()
{
    ResourceIndex index;
    // Every slot first gets its own id, so `device_resource(id).id == id` also holds for ids
    // without a row.
    for (uint32_t id = 0; id < index.by_id.size(); ++id)
        index.by_id[id].id = static_cast<uint8_t>(id);
    for (const DeviceResource& row : rows) {
        // If an id were listed twice, the later row would win.
        index.by_id[row.id] = row;
        if (row.companion_can != 0)
            index.iso_beside[row.companion_can] = row.id;
    }
    return index;
}

constexpr ResourceIndex resource_index = make_index();

constexpr std::optional<NetworkKind> network_of_family(ResourceFamily family)
{
    switch (family) {
    case ResourceFamily::raw_can:
    case ResourceFamily::iso15765:
        return NetworkKind::can;
    case ResourceFamily::kline:
    case ResourceFamily::echo_byte:
        return NetworkKind::kline;
    case ResourceFamily::vpw:
        return NetworkKind::vpw;
    case ResourceFamily::none:
    case ResourceFamily::pin_switch:
        break;
    }
    return std::nullopt;
}

} // namespace

std::span<const DeviceResource> device_resources()
{
    return rows;
}

const DeviceResource& device_resource(uint8_t id)
{
    return resource_index.by_id[id];
}

std::optional<NetworkKind> network_kind_of_resource(uint8_t id)
{
    return network_of_family(resource_index.by_id[id].family);
}

std::optional<NetworkId> network_of_channel(uint8_t resource, uint32_t pin_a, uint32_t pin_b)
{
    // For example, resource 6 (`iso15765`) gives `can`, and `network_on_pins` then picks the
    // network by pins. Resource 128, a pin switch, returns none before the pins are looked at.
    const std::optional<NetworkKind> kind = network_kind_of_resource(resource);
    if (!kind)
        return std::nullopt;
    return network_on_pins(*kind, pin_a, pin_b);
}

std::optional<uint8_t> companion_can_resource(uint8_t iso_resource)
{
    const uint8_t can = resource_index.by_id[iso_resource].companion_can;
    return can != 0 ? std::optional<uint8_t>(can) : std::nullopt;
}

std::optional<uint8_t> iso15765_resource_beside(uint8_t can_resource)
{
    const uint8_t iso = resource_index.iso_beside[can_resource];
    return iso != 0 ? std::optional<uint8_t>(iso) : std::nullopt;
}

} // namespace vz::sim
