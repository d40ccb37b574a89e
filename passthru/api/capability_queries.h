// The answers of GET_DEVICE_INFO and GET_PROTOCOL_INFO, one SPARAM at a time: the device's resource
// set and each ProtocolID's default resource, the facts of the ProtocolID's row, and its channel
// class's data-rate rule.
#pragma once
#include <cstdint>

#include "passthru/device/resource_model.h"
#include "velkqx32.h"

class cPassThruDevice;

// The default-resource row of the ProtocolID, or a spec of zeros (ProtocolID 0) when it has none.
cResourceSpec lookup_default_resource(uint32_t protocol);
bool is_single_bit(uint32_t value);

// Only SERIAL_NUMBER asks the device; its transaction's errors propagate.
void get_device_info(cPassThruDevice& device, SPARAM& param);
// The caller has made sure the device supports the ProtocolID.
void get_protocol_info(uint32_t protocol, cPassThruDevice& device, SPARAM& param);
