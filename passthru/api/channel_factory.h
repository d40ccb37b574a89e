// The class that PassThruConnect builds for each ProtocolID it connects, by the class its row names.
#pragma once
#include <cstdint>
#include <memory>

#include "passthru/common/valdra_address.h"
#include "passthru/device/channel_base.h"

class cPassThruDevice;

// What a constructor is given. The fixed-pin protocols get the resource picked for them and its pins;
// the pin-selectable ones get no address and no pins.
struct cChannelRequest {
    cPassThruDevice* device = nullptr;
    uint32_t channel_id = 0;
    uint32_t protocol_id = 0;
    uint32_t connect_flags = 0;
    uint32_t baud_rate = 0;
    cValdraAddress address = no_device_channel_address;
    cPinPair pins{};
};

using cChannelBuilder = std::unique_ptr<cPassThruChannel> (*)(const cChannelRequest& request);

// The builder of the ProtocolID's class, null when this build has no class for it yet.
cChannelBuilder channel_builder(uint32_t protocol_id);

// The data rate rule of the ProtocolID's class; false for a ProtocolID without a class.
bool data_rate_accepted(uint32_t protocol_id, uint32_t rate);
