// Frames as the simulated device builds them: replies mirror their request's header; frames the device
// sends of its own accord go to the PC under transaction id 0.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "passthru/protocol/wire_protocol.h"
#include "sim/slp_codec.h"

namespace vz::sim {

// The 20-byte reply to `request`: its command with the reply bit, its maj_tID, the addresses swapped,
// `status` at byte 12 and 0 at 16. The payload goes on from byte 20.
Frame reply_frame(const wire::cWireHeader& request, int32_t status);

// The header of a frame from `source` to the PC into `out`, which is reused: it becomes the header and
// `body` zero bytes.
void put_header(Frame& out, cValdraAddress source, uint16_t command, uint16_t maj_tid, uint16_t min_tid,
                size_t body);

// A frame from `source` to the PC: the header (maj_tID 0), then `body` from byte 12.
Frame device_frame(cValdraAddress source, uint16_t command, const uint8_t* body, size_t length,
                   uint16_t min_tid = 0);

// cIndication from `source` into `out`, which is reused: the header, the code at byte 12, the event's
// time stamp at 16, then `extra` zero bytes for what the indication carries beyond them.
void put_indication(Frame& out, cValdraAddress source, int32_t code, uint32_t time_stamp, uint16_t min_tid,
                    uint16_t maj_tid, size_t extra = 0);

// cIndication as a frame of its own, with nothing beyond the code and the time stamp.
Frame indication_frame(cValdraAddress source, int32_t code, uint32_t time_stamp, uint16_t min_tid = 0,
                       uint16_t maj_tid = 0);

// cInboundData: receive status, time stamp, count of bytes received, data length, then the data.
Frame inbound_data_frame(cValdraAddress source, uint32_t rx_status, uint32_t time_stamp, const uint8_t* data,
                         size_t length);

// cInboundData as a test wants it, also with a count or a length that is not the data's.
struct InboundData {
    uint32_t rx_status = 0;
    uint32_t time_stamp = 0;
    std::vector<uint8_t> data{};
    std::optional<uint16_t> count{};  // default: the data's size
    std::optional<uint16_t> length{}; // default: the data's size
};
Frame inbound_data_frame(cValdraAddress source, const InboundData& inbound);

// Bus traffic: what the device sends the PC of its own accord as its networks make it, the frames
// received and its own reports (transaction id 0: a periodic message sent, a flow control, a break).
// What a request of the PC waits for, a reply or a transmit report, carries the request's id.
bool is_bus_traffic(const uint8_t* payload, size_t length);

} // namespace vz::sim
