// The K-line and J1850 VPW control units of the design, answering requests that a device channel
// sends. Until they sit on the vehicle's K-line and VPW networks, the unit is the one of the device
// channel's resource, and a channel reaches it once its pins are switched on:
//   resource 1 (J1850 VPW)          68 6A F1 01 00 -> 48 6B 10 41 00 BE 3E B8 11
//   resources 3, 25 (ISO 9141)      68 6A F1 01 00 -> 48 6B 10 41 00 BE 3E B8 11
//   resources 4, 26 (ISO 14230)     C2 33 F1 01 00 -> 86 F1 10 41 00 BE 3E B8 11
// A K-line answer carries its checksum byte: after the data, or as the last data byte for a channel
// opened with ISO9141_NO_CHECKSUM (whose requests carry their own checksum byte, not compared).
// Answers pass the channel's filters as received frames do.
#pragma once
#include <cstdint>
#include <vector>

#include "sim/channel_engine.h"

namespace vz::sim {

void answer_serial_request(const FirmwareState& state, const DeviceChannel& channel, cValdraAddress at,
                           const std::vector<uint8_t>& request, ChannelEffects& effects);

} // namespace vz::sim
