// One message of a write as it goes to the device (cOutboundData): the header with maj_tID = the
// write's tid and min_tID = the message's index counted from the end of the write (the last one 1),
// then u32 TxFlags, u32 Timeout, u16 DataSize, u16 ExtraDataIndex and the data. The library, the
// simulated device and the benchmark's raw client all frame and read it here.
#pragma once
#include <cstddef>
#include <cstdint>

#include "passthru/common/valdra_address.h"

namespace wire {

constexpr size_t off_outbound_tx_flags = 12;
constexpr size_t off_outbound_timeout = 16;
constexpr size_t off_outbound_data_size = 20;
constexpr size_t off_outbound_extra_data_index = 22;
constexpr size_t off_outbound_data = 24;
// The frame's bytes before the data.
constexpr size_t outbound_head_size = off_outbound_data;

struct cOutboundMessage {
    cValdraAddress destination;
    uint16_t tid = 0;
    uint16_t index = 0;
    uint32_t tx_flags = 0;
    uint32_t timeout = 0;
    uint16_t extra_data_index = 0;
    // Not owned: the caller's bytes when writing, the frame's when read.
    const uint8_t* data = nullptr;
    uint16_t data_size = 0;
};

// Lays the message out from `frame`, which has room for outbound_head_size + data_size bytes, from
// the PC; returns the frame's length.
size_t outbound_write(uint8_t* frame, const cOutboundMessage& message);

// The message of a frame of `length` bytes, its data where it lies in the frame; false when the
// frame is shorter than its head or than its DataSize says.
bool outbound_read(const uint8_t* frame, size_t length, cOutboundMessage& message);

} // namespace wire
