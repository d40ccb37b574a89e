// The networks of the simulated vehicle, named by the connector pins that carry them ("can6-14",
// "kline7", "vpw2"), and which network a device channel reaches through its resource's pins.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vz::sim {

enum class NetworkKind : uint8_t { can, kline, vpw };

// A network: its kind and pins (pin B 0 for the one-wire kinds).
struct NetworkId {
    NetworkKind kind = NetworkKind::can;
    uint8_t pin_a = 0;
    uint8_t pin_b = 0;

    friend constexpr bool operator==(const NetworkId&, const NetworkId&) = default;
    friend constexpr auto operator<=>(const NetworkId&, const NetworkId&) = default;
};

// "can6-14", "kline7", "vpw2".
std::string network_name(NetworkId network);
// The network of a name, when the vehicle has it (a well-formed name of pins no resource drives is
// no network of this vehicle).
std::optional<NetworkId> network_by_name(std::string_view name);

// The network of kind `kind` that pins `pin_a`, `pin_b` carry; none when the vehicle has none there.
// A K-line is on its K pin (pin A); an L line on pin B only joins the initialisation.
std::optional<NetworkId> network_on_pins(NetworkKind kind, uint32_t pin_a, uint32_t pin_b);

// The CAN networks of the vehicle: one per pin pair that a CAN resource drives.
inline constexpr NetworkId can6_14{NetworkKind::can, 6, 14};
inline constexpr NetworkId can3_11{NetworkKind::can, 3, 11};
inline constexpr NetworkId can12_13{NetworkKind::can, 12, 13};
inline constexpr NetworkId can7_2{NetworkKind::can, 7, 2};
// The K-lines and the J1850 VPW bus of the J1962 connector that the main board's resources drive.
inline constexpr NetworkId kline7{NetworkKind::kline, 7, 0};
inline constexpr NetworkId kline15{NetworkKind::kline, 15, 0};
inline constexpr NetworkId vpw2{NetworkKind::vpw, 2, 0};

} // namespace vz::sim
