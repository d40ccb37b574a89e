// The body of a message the device received (cInboundData, from byte 12 of the frame): u32 receive
// status, u32 time stamp, u16 count of bytes received, u16 data length, then the data. The simulated
// device writes it here and the library's channels read it by these offsets.
#pragma once
#include <cstddef>
#include <cstdint>

#include "passthru/protocol/wire_protocol.h"

namespace wire {

inline constexpr uint32_t inbound_off_status = 0;
inline constexpr uint32_t inbound_off_time = 4;
inline constexpr uint32_t inbound_off_count = 8;
inline constexpr uint32_t inbound_off_length = 10;
inline constexpr uint32_t inbound_off_data = 12;
// The body's bytes before the data.
inline constexpr size_t inbound_head_size = inbound_off_data;

// Writes the head of a body at `body`; the data goes on from inbound_off_data.
inline void inbound_head_write(uint8_t* body, uint32_t rx_status, uint32_t time_stamp, uint16_t count,
                               uint16_t length)
{
    put_u32(body + inbound_off_status, rx_status);
    put_u32(body + inbound_off_time, time_stamp);
    put_u16(body + inbound_off_count, count);
    put_u16(body + inbound_off_length, length);
}

} // namespace wire
