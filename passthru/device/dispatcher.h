// Every frame from the device, on its reader thread: replies go to the device's response queue where
// the waiting transaction picks them up, received vehicle messages and indications go to the channel
// at the frame's source address, and a few replies first complete per-channel state.
#pragma once
#include <cstdint>
#include <ostream>

class cPassThruDevice;

// Frames shorter than their command's layout, from an address no channel holds, or of a command not
// handled here are logged and dropped. Errors of the channel handlers propagate to the reader thread.
void dispatch_inbound_frame(const uint8_t* frame, uint32_t length, cPassThruDevice& device);

// The frame's header fields, status and bytes, written to the debug log when it is on.
void dump_unhandled_frame(const wchar_t* reason, const uint8_t* frame, uint32_t length);

// The device's name, connection state, queue and link statistics and every channel's own dump.
void dump_device_state(std::wostream& out, cPassThruDevice& device);
