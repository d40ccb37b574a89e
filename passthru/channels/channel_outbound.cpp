// The normal channel's senders of outbound data: every message as one cOutboundData frame to the
// channel's device address, alone or packed into batches.
#include "passthru/channels/channel_normal.h"
#include "passthru/device/device.h"

void cPassThruChannelNormal::valdra_outbound_one_piece(const cMsgRef& message, uint8_t tid, uint16_t index,
                                                       uint32_t timeout)
{
    send_outbound_piece(*device, address, message, tid, index, timeout);
}

void send_outbound_piece(cPassThruDevice& device, cValdraAddress at, const cMsgRef& message, uint8_t tid,
                         uint16_t index, uint32_t timeout)
{
    LockGuard one_sender(device.transaction_lock);
    outbound_send(&device.link, message, at, tid, index, timeout);
}

int32_t cPassThruChannelNormal::outbound_as_many_as_possible(cMsgView messages, uint8_t tid, uint32_t count,
                                                             uint32_t timeout)
{
    return msgs_send(messages, &device->link, address, tid, count, timeout);
}
