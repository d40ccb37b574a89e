#include "passthru/api/globals.h"

#include <vector>

#include "passthru/api/device_session_end.h"
#include "passthru/api/export_lock.h"

#include "passthru/device/channel_base.h"
#include "passthru/device/device.h"
#include "platform/clock.h"

namespace {

// Takes the device and its channels out of both maps; null when the DeviceID names none.
cPassThruDevice* take_device_out(cPassThruGlobals& g, uint32_t device_id, std::vector<cPassThruChannel*>& owned)
{
    const auto found = g.devices.find(device_id);
    if (found == g.devices.end() || found->second == nullptr)
        return nullptr;
    cPassThruDevice* device = found->second;
    for (auto it = g.channels.begin(); it != g.channels.end();) {
        cPassThruChannel* channel = it->second;
        if (channel == nullptr || channel->device == nullptr || channel->device->device_id != device_id) {
            ++it;
            continue;
        }
        it = g.channels.erase(it);
        owned.push_back(channel);
    }
    g.devices.erase(found);
    return device;
}

void destroy_device(cPassThruDevice* device, const std::vector<cPassThruChannel*>& owned)
{
    for (cPassThruChannel* channel : owned) {
        // The device and its map go next; leaving the map first makes sure no dispatch still runs on it.
        channel->unregister_address();
        delete channel;
    }
    delete_device(device);
}

// Takes the device and its channels out of the maps, lets what still holds them end, destroys them.
void remove_device_of(cPassThruGlobals& g, uint32_t device_id)
{
    const cExportLock lock;
    std::vector<cPassThruChannel*> owned;
    cPassThruDevice* device = take_device_out(g, device_id, owned);
    if (device == nullptr)
        return;
    // Out of the maps, nothing finds them any more; what still holds them ends first.
    for (cPassThruChannel* channel : owned)
        wake_receive_waits(channel);
    release_device_waits(device);
    destroy_device(device, owned);
}

// The process's object, whose end at exit refuses the calls after it.
const cPassThruGlobals* process_globals = nullptr;

} // namespace

cPassThruGlobals::cPassThruGlobals() = default;

cPassThruGlobals::~cPassThruGlobals()
{
    // At exit other threads may still be inside calls. Devices the application left open go as a
    // PassThruClose takes them: a waiting write ends, reads wake with the disconnect error, each
    // call under way has returned before anything it uses goes, and the device is closed, so that
    // nothing of this host stays on the vehicle; their reader threads end while the library's code
    // is still there. Calls that come meanwhile are refused.
    const cExportLock lock;
    // In a child that inherited them the devices are its parent's: nothing is sent, released or
    // waited for.
    if (lock.access() == ExportAccess::forked_child)
        return;
    if (this == process_globals)
        mark_library_ended();
    while (!devices.empty()) {
        const auto [device_id, device] = *devices.begin();
        if (device != nullptr) {
            // The lock was let go meanwhile: the map is looked at again.
            if (settle_answer_wait(device, OtherCallWaits::end_on_device))
                continue;
            end_device_session(*device);
        }
        remove_device_of(*this, device_id);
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
    static const bool noted = (process_globals = &instance, true);
    (void)noted;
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
    remove_device_of(globals(), device_id);
}

void remove_channel(uint32_t channel_id)
{
    const cExportLock lock;
    auto& channels = globals().channels;
    const auto found = channels.find(channel_id);
    if (found == channels.end() || found->second == nullptr)
        return;
    cPassThruChannel* channel = found->second;
    channels.erase(found);
    const cChannelRemoval removal(channel);
    release_channel_waits(channel);
    channel->unregister_address();
    delete channel;
}
