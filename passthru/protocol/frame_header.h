// The frame layer of the connection to the device: each frame is a 4-byte header (u16 length L, u16
// L XOR 0x51E6, both little-endian) and L payload bytes. A receiver finds the boundaries by the header
// and resynchronises by dropping single bytes.
#pragma once
#include <cstdint>

#include "platform/byte_order.h"

namespace wire {

inline constexpr uint32_t slp_header_size = 4;
inline constexpr uint16_t slp_check_constant = 0x51E6;
// The largest payload of a frame that the device sends.
inline constexpr uint32_t slp_max_payload = 6144;

// Writes the header of a frame of `length` payload bytes.
inline void slp_header_write(uint8_t* at, uint32_t length)
{
    vz::platform::put_u16(at, static_cast<uint16_t>(length));
    vz::platform::put_u16(at + 2, static_cast<uint16_t>(length ^ slp_check_constant));
}

// The payload length that the header at `at` announces; 0, which is no frame, when its check word
// does not match the length.
inline uint32_t slp_header_length(const uint8_t* at)
{
    const uint32_t length = vz::platform::get_u16(at);
    return (vz::platform::get_u16(at + 2) ^ slp_check_constant) == length ? length : 0;
}

} // namespace wire
