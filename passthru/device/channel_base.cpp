/*
 * Holds what every channel class shares. A channel adds itself to its device's attached list when
 * built and removes itself when destroyed. The incoming-message callback pair is stored under its
 * own lock. The default K-line and CAN-statistics operations refuse with ERR_INVALID_IOCTL_ID.
 */
#include "passthru/device/channel_base.h"

#include "passthru/common/errors.h"
#include "passthru/device/device.h"
#include "passthru/device/incoming_callback_scope.h"

cPassThruChannel::cPassThruChannel(cPassThruDevice* owner, uint32_t id, uint32_t flags, uint32_t baud,
                                   cPinPair channel_pins)
    : device(owner), channel_id(id), pins(channel_pins), connect_flags(flags), baud_rate(baud),
      messageBuf(owner, &rx_overflow, this, incoming_notice, receive_queue_capacity),
      loopbackBuf(owner, &loopback_overflow, loopback_queue_capacity)
{
    // A channel built with a null owner is never attached, and its destructor skips the detach.
    if (device != nullptr)
        device->attach_channel(this);
}

// Delegates with both pins 0, the pair meaning no pins.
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
    std::lock_guard<std::mutex> guard(callback_lock_);
    // Both fields change under the lock, so a reader never sees one callback with another's user
    // data.
    callback_ = {.callback = callback, .user_data = user_data};
}

cIncomingCallback cPassThruChannel::incoming_callback() const
{
    std::lock_guard<std::mutex> guard(callback_lock_);
    return callback_;
}

void cPassThruChannel::incoming_notice(cPassThruChannel* channel)
{
    // The pair is read once, so a callback never meets another callback's data, and called unlocked.
    const cIncomingCallback current = channel->incoming_callback();
    if (current.callback == nullptr)
        return;
    const cIncomingCallbackScope scope(channel);
    current.callback(current.user_data);
}

// The base class ignores the source address and handles the body as if it came from its only
// address.
void cPassThruChannel::handle_inbound_data_from(cValdraAddress, const uint8_t* body, uint32_t length)
{
    handle_inbound_data(body, length);
}

namespace {

[[noreturn]] void refuse_kline_init(cPassThruChannel& channel)
{
    throw j2534Error(channel.device, ERR_INVALID_IOCTL_ID) << L"This IoctlID is only valid for K-line channels";
}

} // namespace

// Unused parameters: the call always throws before touching them.
void cPassThruChannel::five_baud_init(uint8_t, SBYTE_ARRAY&)
{
    refuse_kline_init(*this);
}

void cPassThruChannel::fast_init(const PASSTHRU_MSG*, PASSTHRU_MSG*)
{
    refuse_kline_init(*this);
}

void cPassThruChannel::read_can_stats(uint8_t*)
{
    throw j2534Error(device, ERR_INVALID_IOCTL_ID) << L"This IoctlID is only valid for CAN, ISO15765";
}
