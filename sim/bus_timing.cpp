#include "sim/bus_timing.h"

namespace vz::sim {

namespace {

std::chrono::microseconds time_of(uint64_t bits, uint32_t bit_rate)
{
    if (bit_rate == 0)
        return std::chrono::microseconds(0);
    // Rounded up: a frame never takes less than its bits.
    return std::chrono::microseconds((bits * 1000000 + bit_rate - 1) / bit_rate);
}

} // namespace

std::chrono::microseconds can_frame_time(const CanFrame& frame, uint32_t bit_rate)
{
    return time_of((frame.extended ? 67u : 47u) + 8u * frame.length, bit_rate);
}

std::chrono::microseconds serial_frame_time(NetworkKind kind, size_t bytes, uint32_t bit_rate)
{
    return time_of((kind == NetworkKind::kline ? 10u : 8u) * bytes, bit_rate);
}

} // namespace vz::sim
