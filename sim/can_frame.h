// One CAN frame as it is on a simulated bus: identifier, its width and up to eight data bytes. A plain
// value, so that the bus copies no heap memory per frame.
#pragma once
#include <array>
#include <cstdint>

namespace vz::sim {

inline constexpr uint32_t can_standard_id_max = 0x7FF;
inline constexpr uint32_t can_extended_id_max = 0x1FFFFFFF;
inline constexpr uint8_t can_data_max = 8;

struct CanFrame {
    uint32_t id = 0;
    bool extended = false; // a 29-bit identifier
    uint8_t length = 0;    // 0 to 8
    std::array<uint8_t, can_data_max> data{};

    friend bool operator==(const CanFrame& a, const CanFrame& b)
    {
        if (a.id != b.id || a.extended != b.extended || a.length != b.length)
            return false;
        for (uint8_t i = 0; i < a.length; ++i)
            if (a.data[i] != b.data[i])
                return false;
        return true;
    }
};

} // namespace vz::sim
