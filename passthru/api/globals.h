// The library's process-wide state: the handle maps, the texts handed out by pointer, the handle
// counter and the last-error text. The debug log and its time base sit below, in common/.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "passthru/common/debug_log.h"
#include "passthru/common/handle_ids.h"
#include "passthru/common/log_time.h"
#include "passthru/device/device_entry.h"

class cPassThruDevice;
class cPassThruChannel;

class cPassThruGlobals {
public:
    cPassThruGlobals();
    ~cPassThruGlobals();
    cPassThruGlobals(const cPassThruGlobals&) = delete;
    cPassThruGlobals& operator=(const cPassThruGlobals&) = delete;

    std::map<uint32_t, cPassThruDevice*> devices;
    std::map<uint32_t, cPassThruChannel*> channels;
    // PassThruGetNextNorvex's enumeration and the entry it reports next.
    cDeviceEntrySet enumerated;
    cDeviceEntrySet::iterator enum_cursor = enumerated.end();
    uint8_t enum_active = 0;
    std::string next_name;
    std::string next_address;
    std::string details_text;
    // The handle counter that `allocate_id` draws from.
    uint32_t& id_counter = handle_counter();
    // The latest last-error text of any thread, for a thread that has made no call yet; each thread's
    // own is kept by the export frame.
    std::wstring last_error = L"No Error";
};

cPassThruGlobals& globals();

cPassThruDevice* find_device(uint32_t device_id);
cPassThruChannel* find_channel(uint32_t channel_id);

// Destroys the device's channels and the device and removes them from both maps; the caller has
// marked the device broken, so its reader thread has ended. An unknown DeviceID changes nothing.
// The handles leave the maps first; receive waits on the channels and removals of its channels on
// other threads end before anything is destroyed (the export lock is released while they end).
void remove_device(uint32_t device_id);
// Removes, unregisters and destroys one channel, after its receive waits have ended (as above); an
// unknown ChannelID changes nothing.
void remove_channel(uint32_t channel_id);
