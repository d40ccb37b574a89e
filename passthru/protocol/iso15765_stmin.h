// The STmin byte of an ISO 15765 flow control: the least time between two consecutive frames. 0 to
// 127 are milliseconds, F1 to F9 hundreds of microseconds; a receiver takes a reserved value as the
// longest time, 127 ms.
#pragma once
#include <chrono>
#include <cstdint>

namespace iso15765 {

inline constexpr uint8_t longest_stmin_ms = 0x7F;
inline constexpr uint8_t shortest_stmin_step = 0xF1;
inline constexpr uint8_t longest_stmin_step = 0xF9;

constexpr std::chrono::microseconds separation_of(uint8_t st_min)
{
    if (st_min <= longest_stmin_ms)
        return std::chrono::milliseconds(st_min);
    if (st_min >= shortest_stmin_step && st_min <= longest_stmin_step)
        return std::chrono::microseconds((st_min - 0xF0) * 100);
    return std::chrono::milliseconds(longest_stmin_ms);
}

} // namespace iso15765
