#include "passthru/api/globals.h"

#include "platform/clock.h"

uint32_t log_time_base = 0;

cPassThruGlobals::cPassThruGlobals() = default;

cPassThruGlobals::~cPassThruGlobals() = default;

cPassThruGlobals& globals()
{
    // Built on first use and never destroyed before the objects that log through it.
    static cPassThruGlobals instance;
    return instance;
}

cDebugLog& debug_log()
{
    return globals().debug_log;
}

double log_seconds()
{
    return static_cast<uint32_t>(vz::platform::tick_count_ms() - log_time_base) / 1000.0;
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
