// How long a frame takes on a network at the channel's bit rate, for a paced vehicle (velksim
// --paced): a CAN frame's bits without stuff bits, its interframe space included (47 + 8 per data
// byte with an 11-bit identifier, 67 + 8 with a 29-bit one); 10 bits per K-line byte (start, 8 data,
// stop); 8 per J1850 VPW byte. A rate of 0 takes no time.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "sim/can_frame.h"
#include "sim/vehicle_network.h"

namespace vz::sim {

std::chrono::microseconds can_frame_time(const CanFrame& frame, uint32_t bit_rate);
std::chrono::microseconds serial_frame_time(NetworkKind kind, size_t bytes, uint32_t bit_rate);

} // namespace vz::sim
