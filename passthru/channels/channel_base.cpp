/*
 * Holds the state that every channel shares: its device, id, pins, connect flags, rate, and the
 * receive and loopback queues. The constructor attaches the channel to its device and the
 * destructor detaches it, both only when a device is given. The application's incoming-message
 * callback and its user data are kept in atomics. The receive queue is given incoming_notice
 * together with this channel, and incoming_notice calls the callback.
 */
#include "passthru/channels/channel_base.h"

#include "passthru/device/device.h"

cPassThruChannel::cPassThruChannel(cPassThruDevice* owner, uint32_t id, uint32_t flags, uint32_t baud,
                                   cPinPair channel_pins)
    : device(owner), channel_id(id), pins(channel_pins), connect_flags(flags), baud_rate(baud),
      messageBuf(owner, &rx_overflow, this, incoming_notice, receive_queue_capacity),
      loopbackBuf(owner, &loopback_overflow, loopback_queue_capacity)
{
    if (device != nullptr)
        device->attach_channel(this);
}

cPassThruChannel::cPassThruChannel(cPassThruDevice* owner, uint32_t id, uint32_t flags, uint32_t baud)
    : cPassThruChannel(owner, id, flags, baud, cPinPair{})
{
}

cPassThruChannel::~cPassThruChannel()
{
    if (device != nullptr)
        device->detach_channel(this);
}

void cPassThruChannel::set_incoming_callback(IncomingMsgCallback callback, void* user_data)
{
    // The user data is in place before the reader thread can see the callback that takes it.
    callback_user_data.store(user_data);
    incoming_callback.store(callback);
}

void cPassThruChannel::incoming_notice(cPassThruChannel* channel)
{
    // The callback is loaded before the user data, which mirrors the store order in
    // set_incoming_callback.
    const IncomingMsgCallback callback = channel->incoming_callback.load();
    if (callback != nullptr)
        callback(channel->callback_user_data.load());
}
