// The device channels' traffic: writes from the library into the transmit queues, queued messages
// onto the vehicle's networks with their reports, periodic and repeat messages, and frames from the
// networks through the filters to the library. Every function runs with the firmware model's lock
// held and changes only the state; what is to be sent (on a network, to the library) it appends to
// `ChannelEffects`, which the caller carries out once the lock is released, in order.
//
// A write's messages (cOutboundData, laid out in passthru/protocol/outbound_data.h; min_tID is the
// message's index, the last one 1):
// - The write's answer (cOutboundDataResp, source the channel, maj_tID tid) is 256 once the message of
//   index 1 is queued, or 257 with min_tID = the index of the first message that finds the queue
//   full; then the lower indexes are dropped until that index comes again. A plan's `answer_every`
//   adds a 256 with min_tID = the index after every so many messages.
// - A queued message goes on the channel's network (without pins: on none) and is reported with 262
//   (a K-line message with the checksum byte the device adds, see serial_wire.h)
//   (maj_tID tid, min_tID index, the time stamp at 16). Not acknowledged: 260; bus-off: 261; its
//   Timeout ran out in the queue (or, on ISO 15765, during its transfer): 280; DataSize outside 4 to
//   12 on a CAN channel: 258. After a failure the write's other messages are dropped without a report
//   (the write is still answered).
// - A 515 answer, at once, for a message shorter than its DataSize says.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/can_frame.h"
#include "sim/channel_effects.h"
#include "sim/firmware_model.h"
#include "sim/sim_vehicle.h"
#include "sim/slp_codec.h"
#include "sim/transmit_script.h"

namespace vz::sim {

// What the channels need to know of the world while the lock is held.
struct ChannelWorld {
    const SimVehicle& vehicle;
    TransmitScript& script;
    SimClock::time_point now;
};

// One cOutboundData frame from the library.
void accept_outbound(FirmwareState& state, const wire::cWireHeader& header, const Frame& frame,
                     const ChannelWorld& world, ChannelEffects& effects);

// Sends what is due on every channel: queued messages (one per bus time), timeouts, periodic and
// repeat messages.
void run_channels(FirmwareState& state, const ChannelWorld& world, ChannelEffects& effects);

// A frame that went on `network` from another node, or from the channel `except` of this device: that
// channel's CAN controller (an ISO 15765 resource with its raw-CAN companion) does not receive it.
void receive_on_channels(FirmwareState& state, NetworkId network, const CanFrame& frame,
                         std::optional<cValdraAddress> except, ChannelEffects& effects);

// A K-line or VPW frame that went on `network`, as `receive_on_channels`. A K-line channel whose
// device adds the checksum byte gets it apart from the data (count = data length + 1); a repeat
// message stops at the first frame that matches (REPEAT_MESSAGE_UNTIL_MATCH) or that does not
// (REPEAT_MESSAGE_WHILE_MATCH).
void receive_serial_on_channels(FirmwareState& state, NetworkId network, SerialBytes bytes,
                                std::optional<cValdraAddress> except, ChannelEffects& effects);

// Indications 264 and 265 (a break began, it ended) to every channel on a K-line that saw a break.
void report_break(FirmwareState& state, NetworkId network, ChannelEffects& effects);

// Indication 282 to every channel on a network that went bus-off.
void report_bus_off(FirmwareState& state, NetworkId network, ChannelEffects& effects);

// A frame of the channel at `from` went on the bus at `at`: its next frame waits until `hold` later,
// so that a gap is never shorter than asked however late the frame went.
void frame_on_bus(FirmwareState& state, cValdraAddress from, SimClock::time_point at, std::chrono::microseconds hold);

} // namespace vz::sim
