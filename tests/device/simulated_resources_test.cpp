// The simulated device knows its resources by id; the library knows them by what each board type's
// rows say they are. Both must name the same hardware, or a channel opens on a resource the simulator
// runs as something else.
#include <gtest/gtest.h>

#include <optional>

#include "passthru/device/protocol_table.h"
#include "passthru/device/resource.h"
#include "sim/device_resources.h"

namespace {

using vz::sim::ResourceFamily;

ResourceFamily family_of_class(ChannelClass channel_class)
{
    switch (channel_class) {
    case ChannelClass::j1850vpw:
        return ResourceFamily::vpw;
    case ChannelClass::iso9141:
    case ChannelClass::iso14230:
        return ResourceFamily::kline;
    case ChannelClass::can:
        return ResourceFamily::raw_can;
    case ChannelClass::iso15765:
        return ResourceFamily::iso15765;
    case ChannelClass::uart_echo_byte:
        return ResourceFamily::echo_byte;
    }
    return ResourceFamily::none;
}

// The family a ProtocolID's resource need gives a table row, none when no ProtocolID opens on it.
std::optional<ResourceFamily> family_of_row(const cResourceRow& row)
{
    for (const cProtocolRow& protocol : protocol_table()) {
        const cResourceNeed& need = protocol.resource;
        if (need.bus_class == row.bus_class && need.transceiver_kind == row.transceiver_kind &&
            need.protocol_variant == row.protocol_variant)
            return family_of_class(protocol.channel_class);
    }
    return std::nullopt;
}

TEST(SimulatedResources, EveryResourceAProtocolOpensOnRunsItsFamily)
{
    for (const cResourceRow& row : resource_table()) {
        const std::optional<ResourceFamily> expected = family_of_row(row);
        if (!expected)
            continue;
        SCOPED_TRACE(::testing::Message() << "board type " << int(row.board_type) << ", resource "
                                          << int(row.resource_id));
        EXPECT_EQ(vz::sim::device_resource(row.resource_id).family, *expected);
    }
}

TEST(SimulatedResources, AnIso15765ResourcesCompanionIsTheRawCanRowOfItsGroupAndPins)
{
    for (const cResourceRow& iso : resource_table()) {
        if (family_of_row(iso) != ResourceFamily::iso15765)
            continue;
        SCOPED_TRACE(::testing::Message() << "board type " << int(iso.board_type) << ", resource "
                                          << int(iso.resource_id));
        std::optional<uint8_t> raw;
        for (const cResourceRow& can : resource_table())
            if (can.board_type == iso.board_type && can.group == iso.group && can.pin_a == iso.pin_a &&
                can.pin_b == iso.pin_b && family_of_row(can) == ResourceFamily::raw_can)
                raw = can.resource_id;
        ASSERT_TRUE(raw.has_value());
        EXPECT_EQ(vz::sim::companion_can_resource(iso.resource_id), raw);
        EXPECT_EQ(vz::sim::iso15765_resource_beside(*raw), iso.resource_id);
    }
}

// The vehicle's networks are the pins the rows drive: a channel on any row reaches the network on
// its pins (a K-line's on its K pin), and nothing else.
TEST(SimulatedResources, EveryResourceAProtocolOpensOnReachesTheNetworkOnItsPins)
{
    for (const cResourceRow& row : resource_table()) {
        const std::optional<ResourceFamily> family = family_of_row(row);
        if (!family)
            continue;
        SCOPED_TRACE(::testing::Message()
                     << "board type " << int(row.board_type) << ", resource " << int(row.resource_id) << ", pins "
                     << int(row.pin_a) << ", " << int(row.pin_b));
        const std::optional<vz::sim::NetworkId> network =
            vz::sim::network_of_channel(row.resource_id, row.pin_a, row.pin_b);
        ASSERT_TRUE(network.has_value());
        const bool pair = network->kind == vz::sim::NetworkKind::can;
        EXPECT_EQ(network->pin_a, row.pin_a);
        EXPECT_EQ(network->pin_b, pair ? row.pin_b : 0);
        EXPECT_EQ(vz::sim::network_by_name(vz::sim::network_name(*network)), network);
    }
}

} // namespace
