// The table commands of a device channel (cTableAddEntry, cTableRemoveEntry, cTableClear) and the
// filters applied to what it receives. Called with the firmware model's lock held.
//
// The entries' layouts are passthru/protocol/table_bodies.h; mask and pattern of a PASS or BLOCK
// filter are 1 to 12 bytes of equal size, and a flow-control entry is kept even when short.
// Refusals: 514 for another table, 515 for a request shorter than its layout or sizes out of range,
// 513 for removing an hdev the table does not hold.
#pragma once
#include <cstdint>

#include "sim/device_channel.h"
#include "sim/firmware_model.h"
#include "sim/slp_codec.h"

namespace vz::sim {

inline constexpr size_t filter_bytes_max = 12;
inline constexpr size_t message_bytes_max = 4128;

// `body` is the request's after its header.
Outcome add_table_entry(DeviceChannel& channel, wire::cBodyBytes body, SimClock::time_point now, uint32_t& hdev);
Outcome remove_table_entry(DeviceChannel& channel, uint32_t table, uint32_t hdev);
Outcome clear_table(DeviceChannel& channel, uint32_t table);

// The frame's bytes as filters see them: the identifier most significant first, then the data.
struct FrameBytes {
    uint8_t bytes[4 + can_data_max];
    size_t length;
    bool extended;
};
FrameBytes frame_bytes(const CanFrame& frame);

// J2534 filtering: nothing passes without a PASS filter that matches; a BLOCK match wins.
bool passes_filters(const DeviceChannel& channel, const FrameBytes& frame);
bool filter_matches(const FilterEntry& filter, const FrameBytes& frame);

} // namespace vz::sim
