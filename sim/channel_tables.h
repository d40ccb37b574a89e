// The table commands of a device channel (cTableAddEntry, cTableRemoveEntry, cTableClear) and the
// filters applied to what it receives. Called with the firmware model's lock held.
//
// Entry layouts (offsets from the frame's start):
//   0 PASS, 1 BLOCK   u16 TxFlags at 16, type at 18, pattern size at 19, the mask (length - 20 -
//                     pattern size bytes), then the pattern; mask and pattern 1 to 12 bytes of equal size
//   2 flow control    kept as sent
//   4 periodic        u32 interval at 16, u32 TxFlags at 20, size at 24, the data from 25
//   5 repeat          u32 interval at 16, u32 TxFlags at 20, message size at 24, pattern size at 25,
//                     condition at 26, the message, the pattern, the mask (of the pattern's size)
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

Outcome add_table_entry(DeviceChannel& channel, const Frame& request, SimClock::time_point now, uint32_t& hdev);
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
