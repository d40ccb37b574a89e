// A device address: the board's bit (low byte of the wire value) and a resource id on that board.
#pragma once
#include <compare>
#include <cstdint>

struct cValdraAddress {
    uint8_t board = 0;     // 0 = the PC; 1, 2, 4 ... 128 = boards 1 to 8
    uint8_t resource = 0;

    static constexpr cValdraAddress from_wire(uint16_t value)
    {
        return {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
    }
    constexpr uint16_t wire() const { return static_cast<uint16_t>(board | (resource << 8)); }

    // Board first, then resource: not the order of the 16-bit wire value.
    friend constexpr auto operator<=>(const cValdraAddress&, const cValdraAddress&) = default;
};

// A channel that has no device channel yet (board 1, resource 0xFF).
inline constexpr cValdraAddress no_device_channel_address{1, 0xFF};
