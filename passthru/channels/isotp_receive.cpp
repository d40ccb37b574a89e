// Reassembly of received ISO 15765-2 frames into J2534 messages, one receive state per flow-control
// filter. Every copy is bounded by the bytes the frame really carries, the announced length and the
// state's buffer, so a malformed frame can only reset the state.
#include <algorithm>
#include <cstring>

#include "passthru/channels/iso_channel.h"
#include "passthru/channels/receive_path.h"
#include "passthru/common/debug_log.h"
#include "passthru/protocol/can_id.h"
#include "passthru/protocol/wire_protocol.h"

namespace {

using wire::get_u16;
using wire::get_u32;

enum FrameType : uint8_t { single_frame = 0, first_frame = 1, consecutive_frame = 2 };

constexpr uint32_t full_frame_length = 12; // identifier and eight CAN bytes: no padding missing

struct cFrameView {
    const uint8_t* bytes;  // identifier, then the CAN bytes
    uint32_t length;       // data length, bounded by the body
    uint32_t time_stamp;
    uint32_t e;            // 1 with extended addressing
};

uint32_t address_bits(const cFlowControlFilter& filter)
{
    return (filter.receive.extended != 0 ? ISO15765_ADDR_TYPE : 0u) |
           (filter.receive.wide_id != 0 ? CAN_29BIT_ID : 0u);
}

// The message head and the identifier (and address byte) that every message of the filter starts with.
uint32_t begin_message(const cFlowControlFilter& filter, uint32_t protocol_id, uint32_t time_stamp,
                       PASSTHRU_MSG& m)
{
    m.ProtocolID = protocol_id;
    m.TxFlags = 0;
    m.Timestamp = time_stamp;
    wire::can_id_write(m.Data, filter.receive.can_id);
    if (filter.receive.extended != 0) {
        // The pattern's address byte is delivered, not the frame's.
        m.Data[4] = filter.pattern[4];
        return 5;
    }
    return 4;
}

void deliver(cFlowControlFilter& filter, uint32_t protocol_id, uint32_t time_stamp, cIsoTpOutput& out)
{
    cIsoTpReceive& rx = filter.receive;
    PASSTHRU_MSG& m = out.message;
    const uint32_t head = begin_message(filter, protocol_id, time_stamp, m);
    m.RxStatus = address_bits(filter) | (rx.padding_error != 0 ? ISO15765_PADDING_ERROR : 0u);
    std::memcpy(m.Data + head, rx.data, rx.length);
    m.DataSize = head + rx.length;
    m.ExtraDataIndex = m.DataSize;
    out.ready = true;
}

void log_interrupted(const wchar_t* what, const cIsoTpReceive& rx)
{
    log_line(what);
    log_line(L"!! segment Info: CAN ID 0x%x, Expected size %d, size %d", rx.can_id, rx.expected, rx.length);
}

void on_single_frame(cFlowControlFilter& filter, uint32_t protocol_id, const cFrameView& f, cIsoTpOutput& out)
{
    cIsoTpReceive& rx = filter.receive;
    const uint32_t pci_at = 4 + f.e;
    const uint32_t sf_dl = f.bytes[pci_at] & 0x0F;
    // A length the frame does not carry is no single frame either.
    if (f.length < 5 + f.e || sf_dl > 7 - f.e || pci_at + 1 + sf_dl > f.length) {
        rx.reset();
        return;
    }
    rx.can_id = wire::can_id_read(f.bytes);
    rx.length = sf_dl;
    std::memcpy(rx.data, f.bytes + pci_at + 1, sf_dl);
    rx.padding_error = f.length != full_frame_length ? 1 : 0;
    deliver(filter, protocol_id, f.time_stamp, out);
}

void on_first_frame(cFlowControlFilter& filter, uint32_t protocol_id, const cFrameView& f, cIsoTpOutput& out)
{
    cIsoTpReceive& rx = filter.receive;
    const uint32_t pci_at = 4 + f.e;
    if (f.length < 6 + f.e) {
        rx.reset();
        return;
    }
    const uint32_t ff_dl = static_cast<uint32_t>(f.bytes[pci_at] & 0x0F) << 8 | f.bytes[pci_at + 1];
    if (ff_dl < 8 - f.e || ff_dl > isotp_buffer_size) {
        rx.reset();
        return;
    }
    rx.can_id = wire::can_id_read(f.bytes);
    rx.expected = ff_dl;
    rx.sequence = 1;
    rx.length = std::min(f.length - 6 - f.e, ff_dl);
    std::memcpy(rx.data, f.bytes + pci_at + 2, rx.length);
    rx.state = cIsoTpReceive::receiving;
    rx.padding_error = f.length != full_frame_length ? 1 : 0;

    PASSTHRU_MSG& m = out.message;
    m.DataSize = begin_message(filter, protocol_id, f.time_stamp, m);
    m.RxStatus = START_OF_MESSAGE | address_bits(filter);
    m.ExtraDataIndex = 0;
    out.ready = true;
}

void on_consecutive_frame(cFlowControlFilter& filter, uint32_t protocol_id, const cFrameView& f, cIsoTpOutput& out)
{
    cIsoTpReceive& rx = filter.receive;
    if (f.length < 6 + f.e) {
        rx.reset();
        return;
    }
    const uint8_t number = f.bytes[4 + f.e] & 0x0F;
    if (number != rx.sequence) {
        log_line(L"!! ISO15765 SequenceNum got %d expected %d, killing receive", number, rx.sequence);
        rx.reset();
        return;
    }
    rx.sequence = static_cast<uint8_t>((number + 1) & 0x0F);
    const uint32_t room = rx.expected - rx.length;
    const uint32_t taken = std::min(f.length - 5 - f.e, room);
    std::memcpy(rx.data + rx.length, f.bytes + 5 + f.e, taken);
    rx.length += taken;
    if (rx.length < rx.expected)
        return;
    // The first frame may have earned the flag already: a full last frame does not take it back.
    if (f.length != full_frame_length)
        rx.padding_error = 1;
    deliver(filter, protocol_id, f.time_stamp, out);
    // Idle again; the buffer is overwritten by the next transfer before it is read.
    rx.state = cIsoTpReceive::idle;
    rx.length = 0;
}

} // namespace

void isotp_receive_frame(cFlowControlFilter& filter, uint32_t protocol_id, const uint8_t* body, uint32_t length,
                         cIsoTpOutput& out)
{
    out.ready = false;
    if (body == nullptr || length < inbound_off_data)
        return;
    cIsoTpReceive& rx = filter.receive;
    const cFrameView f{.bytes = body + inbound_off_data,
                       .length = std::min<uint32_t>(get_u16(body + inbound_off_length), length - inbound_off_data),
                       .time_stamp = get_u32(body + inbound_off_time),
                       .e = rx.extended != 0 ? 1u : 0u};
    if (f.length < 5 + f.e)
        return;
    const uint8_t type = f.bytes[4 + f.e] >> 4;
    if (rx.state == cIsoTpReceive::receiving) {
        if (type == single_frame) {
            log_interrupted(L"!! ISO15765 SingleFrame arrived, interrupted segmented receive", rx);
            rx.reset();
        } else if (type == first_frame) {
            log_interrupted(L"!! ISO15765 FirstFrame arrived, interrupted segmented receive", rx);
            rx.reset();
        } else if (type == consecutive_frame) {
            return on_consecutive_frame(filter, protocol_id, f, out);
        } else {
            return;
        }
    }
    if (type == single_frame)
        return on_single_frame(filter, protocol_id, f, out);
    if (type == first_frame)
        return on_first_frame(filter, protocol_id, f, out);
}
