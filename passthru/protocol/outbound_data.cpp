/*
 * Frames and parses one cOutboundData message. outbound_write fills the header, then the fixed
 * fields at their offsets, then the data. outbound_read checks the head and the stated DataSize
 * against the frame's length before it takes any field, and leaves the message's data pointing
 * into the frame.
 */
#include "passthru/protocol/outbound_data.h"

#include <cstring>

#include "passthru/protocol/wire_protocol.h"

namespace wire {

size_t outbound_write(uint8_t* frame, const cOutboundMessage& message)
{
    cWireHeader header;
    header.destination = message.destination;
    // The source is always the PC, whatever the caller's message holds; only the destination comes
    // from the message.
    header.source = pc_address;
    header.command = cOutboundData;
    header.maj_tid = message.tid;
    header.min_tid = message.index;
    header.write(frame);
    put_u32(frame + off_outbound_tx_flags, message.tx_flags);
    put_u32(frame + off_outbound_timeout, message.timeout);
    put_u16(frame + off_outbound_data_size, message.data_size);
    put_u16(frame + off_outbound_extra_data_index, message.extra_data_index);
    // Skips the copy when there is no data, so a null data pointer with a size of 0 never reaches
    // memcpy.
    if (message.data_size > 0)
        std::memcpy(frame + off_outbound_data, message.data, message.data_size);
    // For example, 8 data bytes give 24 + 8 = 32 bytes of frame.
    return outbound_head_size + message.data_size;
}

bool outbound_read(const uint8_t* frame, size_t length, cOutboundMessage& message)
{
    if (length < outbound_head_size)
        return false;
    const uint16_t data_size = get_u16(frame + off_outbound_data_size);
    // DataSize is a u16, so this sum cannot overflow. A 30-byte frame stating DataSize 8 needs 32
    // bytes and is refused.
    if (length < outbound_head_size + data_size)
        return false;
    const cWireHeader header = cWireHeader::read(frame);
    message.destination = header.destination;
    message.tid = header.maj_tid;
    message.index = header.min_tid;
    message.tx_flags = get_u32(frame + off_outbound_tx_flags);
    message.timeout = get_u32(frame + off_outbound_timeout);
    message.data_size = data_size;
    message.extra_data_index = get_u16(frame + off_outbound_extra_data_index);
    // The data lies in the caller's frame, so it is valid only while that frame is.
    message.data = frame + off_outbound_data;
    return true;
}

} // namespace wire
