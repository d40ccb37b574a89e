/*
 * Removes a failed write's queued messages, and marks the write failed when it is still the
 * channel's current write, so its later messages are dropped too.
 */
#include "sim/transmit_queue.h"

#include <algorithm>

namespace vz::sim {

void drop_write(DeviceChannel& channel, uint16_t tid)
{
    auto& queue = channel.transmit_queue;
    queue.erase(std::remove_if(queue.begin(), queue.end(), [&](const QueuedMessage& m) { return m.tid == tid; }),
                queue.end());
    if (channel.write_tid == tid)
        channel.write_failed = true;
}

void clear_transmit_queue(DeviceChannel& channel)
{
    channel.transmit_queue.clear();
}

} // namespace vz::sim
