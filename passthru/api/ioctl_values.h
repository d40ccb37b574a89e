// The voltage rounding of the ioctl voltage reads.
#pragma once
#include <cstdint>
#include <limits>

// Millivolts to the nearest 100 mV, half up; readings whose rounding would pass the 32-bit range
// saturate at the largest multiple of 100 instead of wrapping to a few volts.
constexpr uint32_t round_to_100mv(uint32_t millivolts)
{
    constexpr uint32_t highest = std::numeric_limits<uint32_t>::max() / 100 * 100;
    const uint32_t q = millivolts / 100;
    const uint32_t r = millivolts - 100 * q;
    if (r < 50)
        return q * 100;
    if (q * 100 == highest)
        return highest;
    return (q + 1) * 100;
}
