/*
 * Builds the wire frames the simulated device sends to the PC. Replies mirror a request's header
 * and carry a status. Device-initiated frames, inbound data and indications, are addressed to
 * pc_address through put_header. is_bus_traffic tells these apart from replies by command and
 * maj_tid.
 */
#include "sim/device_frames.h"

#include <algorithm>

#include "passthru/protocol/inbound_data.h"

namespace vz::sim {

// The reply goes back to the request's source, from its destination, with the reply bit added to
// the command and the request's maj_tid kept. The frame is response_header_size bytes, zero apart
// from the header and the status.
Frame reply_frame(const wire::cWireHeader& request, int32_t status)
{
    Frame frame(wire::response_header_size, 0);
    wire::cWireHeader header;
    header.destination = request.source;
    header.source = request.destination;
    header.command = static_cast<uint16_t>(request.command | wire::reply_bit);
    header.maj_tid = request.maj_tid;
    header.write(frame.data());
    wire::put_u32(frame.data() + wire::off_retval, static_cast<uint32_t>(status));
    return frame;
}

void put_header(Frame& out, cValdraAddress source, uint16_t command, uint16_t maj_tid, uint16_t min_tid,
                size_t body)
{
    // assign both resizes and zeroes the frame. A reused Frame therefore keeps none of its earlier
    // bytes, and the body starts out zero.
    out.assign(wire::header_size + body, 0);
    wire::cWireHeader header;
    header.destination = wire::pc_address;
    header.source = source;
    header.command = command;
    header.maj_tid = maj_tid;
    header.min_tid = min_tid;
    header.write(out.data());
}

Frame device_frame(cValdraAddress source, uint16_t command, const uint8_t* body, size_t length, uint16_t min_tid)
{
    Frame frame;
    put_header(frame, source, command, 0, min_tid, length);
    // With length 0 the body pointer is never read.
    if (length > 0)
        std::copy(body, body + length, frame.begin() + wire::header_size);
    return frame;
}

// The extra bytes after the indication body stay zero for the caller to fill.
void put_indication(Frame& out, cValdraAddress source, int32_t code, uint32_t time_stamp, uint16_t min_tid,
                    uint16_t maj_tid, size_t extra)
{
    put_header(out, source, wire::cIndication, maj_tid, min_tid, wire::indication_body_size + extra);
    wire::put_u32(out.data() + wire::off_indication_code, static_cast<uint32_t>(code));
    wire::put_u32(out.data() + wire::off_indication_time, time_stamp);
}

Frame indication_frame(cValdraAddress source, int32_t code, uint32_t time_stamp, uint16_t min_tid, uint16_t maj_tid)
{
    Frame frame;
    put_indication(frame, source, code, time_stamp, min_tid, maj_tid);
    return frame;
}

Frame inbound_data_frame(cValdraAddress source, uint32_t rx_status, uint32_t time_stamp, const uint8_t* data,
                         size_t length)
{
    return inbound_data_frame(source, InboundData{.rx_status = rx_status,
                                                  .time_stamp = time_stamp,
                                                  .data = std::vector<uint8_t>(data, data + length)});
}

Frame inbound_data_frame(cValdraAddress source, const InboundData& inbound)
{
    const auto size = static_cast<uint16_t>(inbound.data.size());
    Frame body(wire::inbound_head_size + inbound.data.size(), 0);
    // The count and length fields default to the data's size cut to 16 bits. InboundData may give
    // other values for them.
    wire::inbound_head_write(body.data(), inbound.rx_status, inbound.time_stamp, inbound.count.value_or(size),
                             inbound.length.value_or(size));
    std::copy(inbound.data.begin(), inbound.data.end(), body.begin() + wire::inbound_off_data);
    return device_frame(source, wire::cInboundData, body.data(), body.size());
}

bool is_bus_traffic(const uint8_t* payload, size_t length)
{
    if (length < wire::header_size)
        return false;
    const wire::cWireHeader header = wire::cWireHeader::read(payload);
    // Only inbound data and indications with maj_tid 0 count. device_frame always gives maj_tid 0,
    // while an indication built with another maj_tid does not count. A reply carries the reply bit
    // in its command, so it does not match either command.
    return (header.command == wire::cInboundData || header.command == wire::cIndication) && header.maj_tid == 0;
}

} // namespace vz::sim
