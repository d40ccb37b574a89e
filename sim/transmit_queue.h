// A device channel's transmit queue as failures and the library's clears change it. Called with the
// firmware model's lock held.
#pragma once
#include <cstdint>

#include "sim/device_channel.h"

namespace vz::sim {

// After a message of write `tid` failed: its messages still queued are dropped, and so are its later
// ones as they arrive (the write is still answered).
void drop_write(DeviceChannel& channel, uint16_t tid);

// Empties a channel's transmit queue (cIoctl 2).
void clear_transmit_queue(DeviceChannel& channel);

} // namespace vz::sim
