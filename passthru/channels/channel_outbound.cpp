// The normal channel's senders of outbound data: every message as one cOutboundData frame to the
// channel's device address, alone or packed into batches.
#include <algorithm>
#include <cstring>

#include "passthru/channels/channel_normal.h"
#include "passthru/device/device.h"
#include "passthru/protocol/wire_protocol.h"

void cPassThruChannelNormal::valdra_outbound_one_piece(const PASSTHRU_MSG& message, uint8_t tid, uint16_t index,
                                                       uint32_t timeout)
{
    send_outbound_piece(*device, address, message, tid, index, timeout);
}

void send_outbound_piece(cPassThruDevice& device_, cValdraAddress at, const PASSTHRU_MSG& message, uint8_t tid,
                         uint16_t index, uint32_t timeout)
{
    cPassThruDevice* device = &device_;
    LockGuard one_sender(device->transaction_lock);
    const uint32_t size = std::min<uint32_t>(message.DataSize, PASSTHRU_MSG_DATA_SIZE);
    uint8_t* frame = device->link.send_buffer + slp_header_size;
    wire::cWireHeader header;
    header.destination = at;
    header.source = wire::pc_address;
    header.command = wire::cOutboundData;
    header.maj_tid = tid;
    header.min_tid = index;
    header.write(frame);
    wire::put_u32(frame + 12, message.TxFlags);
    wire::put_u32(frame + 16, timeout);
    wire::put_u16(frame + 20, static_cast<uint16_t>(size));
    wire::put_u16(frame + 22, static_cast<uint16_t>(message.ExtraDataIndex));
    std::memcpy(frame + 24, message.Data, size);
    frame_send(frame, &device->link, 24 + size);
}

int32_t cPassThruChannelNormal::outbound_as_many_as_possible(const PASSTHRU_MSG* messages, uint8_t tid,
                                                             uint32_t count, uint32_t timeout)
{
    return msgs_send(messages, &device->link, address, tid, count, timeout);
}
