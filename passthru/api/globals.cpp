#include "passthru/api/globals.h"

#include "passthru/channels/channel_base.h"
#include "passthru/device/device.h"
#include "platform/clock.h"

namespace {

void remove_device_from(cPassThruGlobals& g, uint32_t device_id)
{
    const auto found = g.devices.find(device_id);
    if (found == g.devices.end() || found->second == nullptr)
        return;
    cPassThruDevice* device = found->second;
    for (auto it = g.channels.begin(); it != g.channels.end();) {
        cPassThruChannel* channel = it->second;
        if (channel == nullptr || channel->device == nullptr || channel->device->device_id != device_id) {
            ++it;
            continue;
        }
        it = g.channels.erase(it);
        // The device and its map go next; leaving the map first makes sure no dispatch still runs on it.
        channel->unregister_address();
        delete channel;
    }
    g.devices.erase(device_id);
    delete_device(device);
}

void remove_channel_from(cPassThruGlobals& g, uint32_t channel_id)
{
    const auto found = g.channels.find(channel_id);
    if (found == g.channels.end() || found->second == nullptr)
        return;
    cPassThruChannel* channel = found->second;
    channel->unregister_address();
    g.channels.erase(found);
    delete channel;
}

} // namespace

cPassThruGlobals::cPassThruGlobals()
{
    // The log is built first so that it is destroyed last: this object's destructor still logs.
    debug_log();
}

cPassThruGlobals::~cPassThruGlobals()
{
    // Devices the application left open: their reader threads must end while the library's code
    // and its log are still there.
    while (!devices.empty()) {
        const auto [device_id, device] = *devices.begin();
        if (device != nullptr)
            device->state.connection_broken();
        remove_device_from(*this, device_id);
        devices.erase(device_id);
    }
    for (auto& entry : channels)
        delete entry.second;
    channels.clear();
}

cPassThruGlobals& globals()
{
    // Built on first use and never destroyed before the objects that log through it.
    static cPassThruGlobals instance;
    return instance;
}

cPassThruDevice* find_device(uint32_t device_id)
{
    const auto& devices = globals().devices;
    const auto it = devices.find(device_id);
    return it == devices.end() ? nullptr : it->second;
}

cPassThruChannel* find_channel(uint32_t channel_id)
{
    const auto& channels = globals().channels;
    const auto it = channels.find(channel_id);
    return it == channels.end() ? nullptr : it->second;
}

void remove_device(uint32_t device_id)
{
    remove_device_from(globals(), device_id);
}

void remove_channel(uint32_t channel_id)
{
    remove_channel_from(globals(), channel_id);
}
