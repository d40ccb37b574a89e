/*
 * Converts between connector-pin network names and NetworkId values, and accepts only the networks
 * listed in vehicle_networks. network_by_name first parses the text with parse_name, then keeps
 * the result only if is_vehicle_network finds it in the table. network_on_pins builds the id
 * straight from the pins and checks the same table. network_name writes the reverse form, adding a
 * dash and pin B only for CAN.
 */
#include "sim/vehicle_network.h"

#include <charconv>

namespace vz::sim {

namespace {

// The vehicle's networks, one per pin pair (CAN) or pin (K-line, VPW) that a resource drives.
constexpr NetworkId vehicle_networks[] = {
    can6_14, can3_11, can12_13, can7_2,
    kline7, kline15, {NetworkKind::kline, 3, 0}, {NetworkKind::kline, 6, 0}, {NetworkKind::kline, 8, 0},
    {NetworkKind::kline, 9, 0}, {NetworkKind::kline, 11, 0}, {NetworkKind::kline, 12, 0},
    {NetworkKind::kline, 13, 0}, vpw2,
};

const char* kind_prefix(NetworkKind kind)
{
    switch (kind) {
    case NetworkKind::can:
        return "can";
    case NetworkKind::kline:
        return "kline";
    case NetworkKind::vpw:
        return "vpw";
    }
    return "?";
}

// Accepts only a whole decimal number from 1 to 255 with no leading zero. "07", "", "7x" and "256"
// are refused, so each pin has exactly one spelling, and "0" is refused too.
bool read_pin(std::string_view text, uint8_t& pin)
{
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty() || text[0] == '0' || value > 255)
        return false;
    pin = static_cast<uint8_t>(value);
    return true;
}

// The first kind whose prefix starts the name decides the result: "kline7" gives {kline, 7, 0},
// and "can6-14" is split at its dash into pins 6 and 14. A name with a matching prefix that then
// fails to parse returns none without trying the other kinds.
std::optional<NetworkId> parse_name(std::string_view name)
{
    for (const NetworkKind kind : {NetworkKind::can, NetworkKind::kline, NetworkKind::vpw}) {
        const std::string_view prefix = kind_prefix(kind);
        if (name.substr(0, prefix.size()) != prefix)
            continue;
        const std::string_view pins = name.substr(prefix.size());
        NetworkId id{kind, 0, 0};
        if (kind != NetworkKind::can)
            return read_pin(pins, id.pin_a) ? std::optional(id) : std::nullopt;
        const size_t dash = pins.find('-');
        if (dash == std::string_view::npos || !read_pin(pins.substr(0, dash), id.pin_a) ||
            !read_pin(pins.substr(dash + 1), id.pin_b))
            return std::nullopt;
        return id;
    }
    return std::nullopt;
}

// Compares the kind and both pins, so a one-wire id matches only when its pin B is 0.
bool is_vehicle_network(NetworkId id)
{
    for (const NetworkId& known : vehicle_networks)
        if (known == id)
            return true;
    return false;
}

} // namespace

std::string network_name(NetworkId network)
{
    std::string name = kind_prefix(network.kind);
    name += std::to_string(network.pin_a);
    if (network.kind == NetworkKind::can) {
        name += '-';
        name += std::to_string(network.pin_b);
    }
    return name;
}

std::optional<NetworkId> network_by_name(std::string_view name)
{
    const std::optional<NetworkId> id = parse_name(name);
    if (!id || !is_vehicle_network(*id))
        return std::nullopt;
    return id;
}

// Pins above 255 are refused before the narrowing cast, which would otherwise turn 262 into 6. Pin
// B is dropped for the one-wire kinds, so K-line pins 7 and 15 find kline7.
std::optional<NetworkId> network_on_pins(NetworkKind kind, uint32_t pin_a, uint32_t pin_b)
{
    if (pin_a > 255 || pin_b > 255)
        return std::nullopt;
    const bool pair = kind == NetworkKind::can;
    const NetworkId id{kind, static_cast<uint8_t>(pin_a), static_cast<uint8_t>(pair ? pin_b : 0)};
    if (is_vehicle_network(id))
        return id;
    return std::nullopt;
}

} // namespace vz::sim
