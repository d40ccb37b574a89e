// The ISO 15765 transport of the device's ISO 15765 resources (device_resources.h), as the library
// expects it. Runs with the firmware model's lock held, like the channel engine that calls it.
//
// Transmit: a message of up to 7 payload bytes (6 with extended addressing) goes out as a single
// frame; a longer one as a first frame on the identifier of the flow-control filter whose flow bytes
// match the message's identifier, then consecutive frames paced by the peer's flow control (BS,
// STmin 0-127 ms or F1-F9 = 100-900 us, WAIT up to value 33, OVFLW aborts); values 29 (BS_TX) and
// 30 (STMIN_TX) other than 0xFFFF take the place of the peer's BS and STmin. No gap between two
// consecutive frames is shorter than the STmin, counted from when the first went on the bus. No flow control within
// value 37 (N_Bs, default 1,000 ms): indication 269. The message's Timeout ends the transfer wherever
// it is, with 280. A failure drops the write's other messages. Each frame sent: 271 (u32 status, the 12 frame
// bytes, u16 frame length at 20-37); the message done: 262. A segmented message without a matching
// filter is refused at once with 268. TxFlags 0x40 pads frames to 8 bytes with value 34.
//
// Receive: a first frame on a filter's pattern identifier is answered with a flow control on its
// flow identifier (BS value 27, STmin value 28), reported by 270; a segmented receive that stops for
// value 40 (N_Cr, default 1,000 ms) is reported by 272 with the filter's hdev at byte 20. Frames go
// to the library raw: those on a filter's pattern identifier, or every frame when value 45 is 1.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/channel_effects.h"
#include "sim/device_channel.h"
#include "sim/firmware_model.h"

namespace vz::sim {

// BS_TX and STMIN_TX: the peer's flow control decides.
inline constexpr uint32_t iso_no_override = 0xFFFF;

// The device channel at work and what it reaches.
struct IsoLink {
    FirmwareState& state;
    cValdraAddress at;
    DeviceChannel& channel;
    std::optional<NetworkId> network;
    SimClock::time_point now;
    ChannelEffects& effects;
    // Each frame takes its bits' time at the channel's DATA_RATE (bus_timing.h).
    bool paced = false;
};

// A segmented message that no flow-control filter sends.
bool iso_message_refused(const DeviceChannel& channel, uint32_t tx_flags, const std::vector<uint8_t>& data);
// A segmented message is under way: the queue waits.
bool iso_transmit_busy(const DeviceChannel& channel);
// A message leaves the queue.
void iso_start(IsoLink& link, const QueuedMessage& message);
// The single frame that carries a message of up to 7 payload bytes (6 with extended addressing), padded
// with value 34 under TxFlags 0x40; none for a message that needs more frames or is shorter than its head.
std::optional<CanFrame> iso_single_frame(const FirmwareState& state, cValdraAddress at, const DeviceChannel& channel,
                                         uint32_t tx_flags, const std::vector<uint8_t>& data);
// Frames and time-outs that are due.
void iso_run(IsoLink& link);
// A frame another node put on the channel's network.
void iso_receive(IsoLink& link, const CanFrame& frame);

// The transport's values that an ISO 15765 resource has before it is told (N_As, N_Ar, N_Bs, N_Cr
// 1,000 ms; BS_TX and STMIN_TX 0xFFFF, no override; the rest 0).
std::optional<uint32_t> iso_default_value(uint8_t resource, uint32_t id);

} // namespace vz::sim
