/*
 * Simulates ISO 15765 segmentation on a device channel that has flow-control filters. iso_start
 * sends a message as a single frame, or as a first frame that then waits for the peer's flow
 * control. iso_receive matches incoming frames to filters: a flow control for the transfer's
 * filter moves it to sending, and other matched frames update the receive bookkeeping and go to
 * the host as inbound data. iso_run, called on each wake-up, sends the flow controls owed,
 * enforces the Timeout and N_Bs deadlines, sends the consecutive frames now due and expires
 * stalled receives. Every step writes bus frames, device indications and wake times into
 * link.effects, and keeps its state in channel.iso between calls.
 */
#include "sim/iso15765_transport.h"

#include "passthru/protocol/iso15765_stmin.h"
#include "sim/bus_timing.h"
#include "sim/device_resources.h"

#include <algorithm>
#include <cstring>

#include "passthru/protocol/can_id.h"
#include "passthru/protocol/inbound_data.h"
#include "passthru/protocol/indication_bodies.h"
#include "sim/device_frames.h"
#include "sim/transmit_queue.h"

namespace vz::sim {

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// Bits of a message's TxFlags: pad frames to full length, and carry an address byte before the
// PCI.
constexpr uint32_t pad_flag = 0x40;
constexpr uint32_t extended_address_flag = 0x80;
// N_Bs and N_Cr in milliseconds when the channel has no value set.
constexpr uint32_t default_n_bs_ms = 1000;
constexpr uint32_t default_n_cr_ms = 1000;

// The frame type sits in the upper nibble of the PCI byte, and the flow status in the lower nibble
// of a flow control's.
enum PciType : uint8_t { single_frame = 0, first_frame = 1, consecutive_frame = 2, flow_control = 3 };
enum FlowStatus : uint8_t { clear_to_send = 0, wait = 1, overflow = 2 };

// A table-2 entry (wire::cFlowFilterAddRequest) as the transport uses it; its bytes stay in the entry.
struct FlowFilter {
    uint32_t tx_flags = 0;
    const uint8_t* pattern = nullptr;
    const uint8_t* flow = nullptr;

    bool extended() const { return (tx_flags & extended_address_flag) != 0; }
    bool wide() const { return (tx_flags & can_29bit_flag) != 0; }
};

std::optional<FlowFilter> flow_filter(const FlowControlEntry& entry)
{
    // Entries without a filter are skipped by every lookup here.
    if (!entry.filter)
        return std::nullopt;
    return FlowFilter{entry.filter->tx_flags, entry.filter->pattern, entry.filter->flow};
}

// The filter whose flow identifier (and address byte) the message is sent on.
std::optional<std::pair<uint32_t, FlowFilter>> filter_for_message(const DeviceChannel& channel, uint32_t tx_flags,
                                                                  const std::vector<uint8_t>& data)
{
    // Returns the first filter in the container's order whose flow identifier, plus the address
    // byte when extended, starts the message's data.
    const bool extended = (tx_flags & extended_address_flag) != 0;
    for (const auto& [hdev, entry] : channel.flow_control_filters) {
        const auto filter = flow_filter(entry);
        // A message too short to hold the identifier, and the address byte if it has one, matches
        // nothing.
        if (!filter || data.size() < wire::can_id_size + (extended ? 1 : 0))
            continue;
        if (std::memcmp(data.data(), filter->flow, wire::can_id_size) == 0 &&
            (!extended || data[wire::can_id_size] == filter->flow[wire::can_id_size]))
            return std::make_pair(hdev, *filter);
    }
    return std::nullopt;
}

// The filter whose pattern identifier (and address byte) a received frame carries.
std::optional<std::pair<uint32_t, FlowFilter>> filter_for_frame(const DeviceChannel& channel, const CanFrame& frame)
{
    // Matches on the 29-bit flag and the identifier of the filter's pattern, and for extended
    // addressing also on the first data byte.
    for (const auto& [hdev, entry] : channel.flow_control_filters) {
        const auto filter = flow_filter(entry);
        if (!filter || filter->wide() != frame.extended || wire::can_id_read(filter->pattern) != frame.id)
            continue;
        if (filter->extended() && (frame.length < 1 || frame.data[0] != filter->pattern[4]))
            continue;
        return std::make_pair(hdev, *filter);
    }
    return std::nullopt;
}

uint32_t value_of(const IsoLink& link, uint32_t id, uint32_t fallback)
{
    // The channel's configured value when set, otherwise the fallback.
    return link.state.channel_value(link.at, link.channel, id).value_or(fallback);
}

Frame& indication(IsoLink& link, int32_t code, uint16_t min_tid, uint16_t maj_tid, size_t extra = 0)
{
    // Writes into the device's outgoing bytes and returns them, so the caller can fill the
    // indication's extra body in place.
    Frame& out = link.effects.device().bytes;
    put_indication(out, link.at, code, link.state.device_time_us(), min_tid, maj_tid, extra);
    return out;
}

// 270 or 271: the frame the device sent, as the library echoes it.
void frame_report(IsoLink& link, int32_t code, const CanFrame& frame, uint16_t min_tid, uint16_t maj_tid)
{
    // Reports the identifier together with the data bytes, so frame_length is the identifier size
    // plus the frame's length.
    wire::cSegmentReport report;
    report.status = frame.extended ? can_29bit_flag : 0;
    wire::can_id_write(report.frame, frame.id);
    std::copy(frame.data.begin(), frame.data.begin() + frame.length, report.frame + wire::can_id_size);
    report.frame_length = static_cast<uint16_t>(wire::can_id_size + frame.length);
    report.write(indication(link, code, min_tid, maj_tid, wire::cSegmentReport::size).data() +
                 wire::off_indication_extra);
}

// A frame on `id`: the address byte when there is one, then `bytes`, padded when asked.
CanFrame iso_frame(uint32_t id, bool wide, const uint8_t* address, const uint8_t* bytes, size_t length, bool pad,
                   uint8_t pad_byte)
{
    CanFrame frame;
    frame.id = id;
    frame.extended = wide;
    // The address byte goes first, then the bytes, cut at can_data_max. Padding fills up to
    // can_data_max, so an unpadded 3-byte flow control has length 3 and a padded one has full
    // length.
    size_t n = 0;
    if (address != nullptr)
        frame.data[n++] = *address;
    for (size_t i = 0; i < length && n < can_data_max; ++i)
        frame.data[n++] = bytes[i];
    if (pad)
        while (n < can_data_max)
            frame.data[n++] = pad_byte;
    frame.length = static_cast<uint8_t>(n);
    return frame;
}

// The frame on the channel's network; the channel's next frame waits `hold` after it.
void put_on_bus(IsoLink& link, const CanFrame& frame, microseconds hold = microseconds(0))
{
    // Without a network no frame is queued, no statistic counts it and bus_free does not move.
    if (!link.network)
        return;
    // On a paced channel the frame's own time on the bus at the channel's baud rate is added to
    // the hold.
    if (link.paced)
        hold += can_frame_time(frame, link.channel.baud_rate);
    link.effects.bus(*link.network, frame, link.at).hold = hold;
    ++link.channel.statistics.frames_sent;
    // bus_free only moves forward, so a shorter hold never shortens an earlier one.
    if (hold.count() > 0)
        link.channel.bus_free = std::max(link.channel.bus_free, link.now + hold);
}

// A frame of a message on the message's identifier, padded as its TxFlags ask.
CanFrame message_frame(const FirmwareState& state, cValdraAddress at, const DeviceChannel& channel, uint32_t tx_flags,
                       const std::vector<uint8_t>& data, const uint8_t* bytes, size_t length)
{
    // With extended addressing the address byte is data[4], right after the identifier.
    const bool extended = (tx_flags & extended_address_flag) != 0;
    return iso_frame(wire::can_id_read(data.data()), (tx_flags & can_29bit_flag) != 0, extended ? &data[4] : nullptr,
                     bytes, length, (tx_flags & pad_flag) != 0,
                     static_cast<uint8_t>(state.channel_value(at, channel, wire::value_iso_pad).value_or(0)));
}

// A frame of the message under way.
CanFrame transmit_frame(const IsoLink& link, const IsoTransmit& t, const uint8_t* bytes, size_t length)
{
    return message_frame(link.state, link.at, link.channel, t.tx_flags, t.data, bytes, length);
}

void finish(IsoLink& link, int32_t code)
{
    // Any code but iMsgTxDone counts as a failure and drops the queued write. The transfer always
    // returns to idle with its data cleared.
    IsoTransmit& t = link.channel.iso.transmit;
    indication(link, code, t.index, t.tid);
    if (code != wire::iMsgTxDone) {
        ++link.channel.statistics.transmit_failures;
        drop_write(link.channel, t.tid);
    }
    t.phase = IsoTransmit::Phase::idle;
    t.data.clear();
}

// The transfer under way wants its next frame, its flow control's deadline or its Timeout looked at.
void wake_for_transfer(IsoLink& link)
{
    const IsoTransmit& t = link.channel.iso.transmit;
    if (t.phase == IsoTransmit::Phase::idle)
        return;
    // While sending, the next frame waits for the later of its due time and the bus becoming free;
    // while awaiting flow control, due is the N_Bs deadline.
    link.effects.wake_at(t.phase == IsoTransmit::Phase::sending ? std::max(t.due, link.channel.bus_free) : t.due);
    if (t.expires)
        link.effects.wake_at(t.expiry);
}

void send_consecutive_frames(IsoLink& link)
{
    IsoTransmit& t = link.channel.iso.transmit;
    // The header is 4 identifier bytes, or 5 with the address byte, so a consecutive frame carries
    // 7 or 6 payload bytes.
    const size_t head = (t.tx_flags & extended_address_flag) != 0 ? 5 : 4;
    const size_t per_frame = 7 - (head - 4);
    // Sends back-to-back while the time allows; the loop leaves at the end of the payload, at a
    // block limit or after one frame when a separation time applies.
    while (t.phase == IsoTransmit::Phase::sending && link.now >= t.due && link.now >= link.channel.bus_free) {
        const size_t payload = t.data.size() - head;
        uint8_t bytes[8];
        // Consecutive frame PCI 0x2N, where N is the sequence number: it starts at 1 after the
        // first frame and wraps 15 to 0.
        bytes[0] = static_cast<uint8_t>(0x20 | (t.sequence & 0x0F));
        // Example: an 8-byte payload whose first frame carried 6 bytes leaves one consecutive
        // frame of 2 bytes, sequence 1.
        const size_t n = std::min(per_frame, payload - t.sent);
        std::memcpy(bytes + 1, t.data.data() + head + t.sent, n);
        const CanFrame frame = transmit_frame(link, t, bytes, n + 1);
        put_on_bus(link, frame, t.separation);
        frame_report(link, wire::iMsgTxDoneSegment, frame, t.index, t.tid);
        t.sent += n;
        t.sequence = static_cast<uint8_t>((t.sequence + 1) & 0x0F);
        if (t.sent >= payload)
            return finish(link, wire::iMsgTxDone);
        // With a block size the transfer waits for a new flow control once the block is spent,
        // under a fresh N_Bs deadline.
        if (!t.unlimited && --t.block_left == 0) {
            t.phase = IsoTransmit::Phase::awaiting_flow_control;
            t.due = link.now + milliseconds(value_of(link, wire::value_iso_n_bs, default_n_bs_ms));
            return;
        }
        // The separation went into the hold, so bus_free already delays the next frame and
        // wake_for_transfer wakes at that time.
        if (t.separation.count() > 0)
            return;
    }
}

void flow_control_received(IsoLink& link, const CanFrame& frame, size_t pci_at)
{
    IsoTransmit& t = link.channel.iso.transmit;
    // A flow control needs its status, block size and STmin bytes; a shorter frame is ignored and
    // the deadline still runs.
    if (frame.length < pci_at + 3)
        return;
    switch (frame.data[pci_at] & 0x0F) {
    case clear_to_send: {
        // The host's BS_TX and STMIN_TX, when set, take the place of the peer's.
        const uint32_t block_tx = value_of(link, wire::value_iso_block_size_tx, iso_no_override);
        const uint32_t separation_tx = value_of(link, wire::value_iso_separation_tx, iso_no_override);
        t.phase = IsoTransmit::Phase::sending;
        // A block size of 0 means no limit, and both the host's values and the peer's follow that
        // rule.
        t.block_left = block_tx != iso_no_override ? block_tx : frame.data[pci_at + 1];
        t.unlimited = t.block_left == 0;
        t.separation = iso15765::separation_of(separation_tx != iso_no_override ? static_cast<uint8_t>(separation_tx)
                                                                                : frame.data[pci_at + 2]);
        t.due = link.now;
        t.waits = 0;
        // The timer sends the frames: a receiver's thread puts nothing on the bus.
        link.effects.wake_at(link.now);
        return;
    }
    case wait:
        // With no wait limit set the limit is 0, so the first WAIT ends the transfer with
        // iMsgTxFCTimeout.
        if (++t.waits > value_of(link, wire::value_iso_wait_frames, 0))
            return finish(link, wire::iMsgTxFCTimeout);
        // Each accepted WAIT starts a new N_Bs period.
        t.due = link.now + milliseconds(value_of(link, wire::value_iso_n_bs, default_n_bs_ms));
        return;
    case overflow:
    default:
        // Overflow and any unknown status abort the transfer.
        return finish(link, wire::iMsgTxAbort);
    }
}

void send_flow_control(IsoLink& link, uint32_t hdev)
{
    const auto entry = link.channel.flow_control_filters.find(hdev);
    if (entry == link.channel.flow_control_filters.end())
        return;
    const auto filter = flow_filter(entry->second);
    if (!filter)
        return;
    // A clear-to-send flow control carrying the channel's own block size and separation values, 0
    // when unset.
    const uint8_t bytes[3] = {0x30, static_cast<uint8_t>(value_of(link, wire::value_iso_block_size, 0)),
                              static_cast<uint8_t>(value_of(link, wire::value_iso_separation, 0))};
    const CanFrame frame = iso_frame(
        wire::can_id_read(filter->flow), filter->wide(), filter->extended() ? &filter->flow[4] : nullptr, bytes,
        sizeof bytes, (filter->tx_flags & pad_flag) != 0, static_cast<uint8_t>(value_of(link, wire::value_iso_pad, 0)));
    put_on_bus(link, frame);
    // Flow controls are reported with index and transaction id 0, since they belong to no host
    // message.
    frame_report(link, wire::iMsgTxDoneFC, frame, 0, 0);
}

void forward(IsoLink& link, const CanFrame& frame)
{
    // The inbound data carries the identifier bytes followed by the frame's data, with the 29-bit
    // flag as status.
    const auto length = static_cast<uint16_t>(wire::can_id_size + frame.length);
    Frame& out = link.effects.device().bytes;
    put_header(out, link.at, wire::cInboundData, 0, 0, wire::inbound_head_size + length);
    uint8_t* body = out.data() + wire::header_size;
    wire::inbound_head_write(body, frame.extended ? can_29bit_flag : 0, link.state.device_time_us(), length, length);
    uint8_t* data = body + wire::inbound_off_data;
    wire::can_id_write(data, frame.id);
    std::copy(frame.data.begin(), frame.data.begin() + frame.length, data + wire::can_id_size);
}

// The device's own bookkeeping of a segmented receive: its flow controls and its N_Cr time-out.
void track_receive(IsoLink& link, uint32_t hdev, const FlowFilter& filter, const CanFrame& frame)
{
    const size_t pci_at = filter.extended() ? 1 : 0;
    // An extended-address frame needs the address byte plus a PCI byte to be judged.
    if (frame.length <= pci_at)
        return;
    const uint8_t type = frame.data[pci_at] >> 4;
    auto& receiving = link.channel.iso.receiving;
    const auto n_cr = milliseconds(value_of(link, wire::value_iso_n_cr, default_n_cr_ms));
    if (type == first_frame && frame.length >= pci_at + 2) {
        // The first frame carries a 12-bit total length. Example: an 8-byte first frame with total
        // 20 carries 6 bytes, leaving 14, which are two consecutive frames of 7.
        const uint32_t total = static_cast<uint32_t>(frame.data[pci_at] & 0x0F) << 8 | frame.data[pci_at + 1];
        const uint32_t carried = frame.length - static_cast<uint32_t>(pci_at) - 2;
        receiving[hdev] = IsoReceive{.left = total > carried ? total - carried : 0, .block_count = 0,
                                     .deadline = link.now + n_cr};
        // A flow control is owed at once; waking now lets iso_run send it from the timer rather
        // than from here.
        link.channel.iso.flow_controls_due.push_back(hdev);
        link.effects.wake_at(link.now);
        return;
    }
    const auto rx = receiving.find(hdev);
    if (rx == receiving.end())
        return;
    // Any frame but a consecutive one ends a receive already under way.
    if (type != consecutive_frame) {
        receiving.erase(rx);
        return;
    }
    const uint32_t carried = frame.length - static_cast<uint32_t>(pci_at) - 1;
    // Clamped, so an over-long last frame ends the receive instead of wrapping the count.
    rx->second.left -= std::min(rx->second.left, carried);
    if (rx->second.left == 0) {
        receiving.erase(rx);
        return;
    }
    rx->second.deadline = link.now + n_cr;
    const uint32_t block = value_of(link, wire::value_iso_block_size, 0);
    // After each full block of the device's own block size, another flow control is owed.
    if (block != 0 && ++rx->second.block_count == block) {
        rx->second.block_count = 0;
        link.channel.iso.flow_controls_due.push_back(hdev);
        link.effects.wake_at(link.now);
    }
}

} // namespace

// Refuses only messages too long for a single frame that have no matching flow filter; short or
// malformed data is left to iso_start.
bool iso_message_refused(const DeviceChannel& channel, uint32_t tx_flags, const std::vector<uint8_t>& data)
{
    const size_t head = (tx_flags & extended_address_flag) != 0 ? 5 : 4;
    if (data.size() < head || data.size() - head <= 7 - (head - 4))
        return false;
    return !filter_for_message(channel, tx_flags, data);
}

std::optional<CanFrame> iso_single_frame(const FirmwareState& state, cValdraAddress at, const DeviceChannel& channel,
                                         uint32_t tx_flags, const std::vector<uint8_t>& data)
{
    // Example: with a 4-byte header a payload of 7 gives PCI 0x07 and an 8-byte frame before
    // padding, while 8 bytes need segmentation and yield nullopt.
    const size_t head = (tx_flags & extended_address_flag) != 0 ? 5 : 4;
    if (data.size() < head || data.size() - head > 7 - (head - 4))
        return std::nullopt;
    const size_t payload = data.size() - head;
    uint8_t bytes[8];
    bytes[0] = static_cast<uint8_t>(payload);
    std::memcpy(bytes + 1, data.data() + head, payload);
    return message_frame(state, at, channel, tx_flags, data, bytes, payload + 1);
}

bool iso_transmit_busy(const DeviceChannel& channel)
{
    return channel.iso.transmit.phase != IsoTransmit::Phase::idle;
}

void iso_start(IsoLink& link, const QueuedMessage& message)
{
    IsoTransmit& t = link.channel.iso.transmit;
    // The whole transfer state is reset, so nothing of an earlier transfer carries over.
    t = IsoTransmit{};
    t.tid = message.tid;
    t.index = message.index;
    t.tx_flags = message.tx_flags;
    t.data = message.data;
    t.expires = message.expires;
    t.expiry = message.expiry;
    const uint16_t tid = message.tid;
    const uint16_t index = message.index;
    const uint32_t tx_flags = message.tx_flags;
    const std::vector<uint8_t>& data = message.data;
    const size_t head = (tx_flags & extended_address_flag) != 0 ? 5 : 4;
    // Data without its full identifier and address byte is discarded with iMsgDiscardedMsgError.
    if (data.size() < head)
        return finish(link, wire::iMsgDiscardedMsgError);
    if (const std::optional<CanFrame> single = iso_single_frame(link.state, link.at, link.channel, tx_flags, data)) {
        put_on_bus(link, *single);
        frame_report(link, wire::iMsgTxDoneSegment, *single, index, tid);
        return finish(link, wire::iMsgTxDone);
    }
    const size_t payload = data.size() - head;
    const auto filter = filter_for_message(link.channel, tx_flags, data);
    // The first frame's length field has 12 bits, so a payload over 0xFFF is discarded with the
    // same code as a missing flow filter.
    if (!filter || payload > 0xFFF)
        return finish(link, wire::eMsgDiscardedNoFlowFilter);
    t.flow_hdev = filter->first;
    uint8_t bytes[8];
    // First frame PCI 0x1L followed by the length's low byte: a 300-byte payload gives 0x11 and
    // 0x2C.
    bytes[0] = static_cast<uint8_t>(0x10 | (payload >> 8));
    bytes[1] = static_cast<uint8_t>(payload);
    // The first frame carries 6 payload bytes, or 5 with an address byte.
    const size_t first = 6 - (head - 4);
    std::memcpy(bytes + 2, data.data() + head, first);
    const CanFrame frame = transmit_frame(link, t, bytes, first + 2);
    put_on_bus(link, frame);
    frame_report(link, wire::iMsgTxDoneSegment, frame, index, tid);
    t.sent = first;
    t.phase = IsoTransmit::Phase::awaiting_flow_control;
    // N_Bs bounds the wait for the peer's first flow control.
    t.due = link.now + milliseconds(value_of(link, wire::value_iso_n_bs, default_n_bs_ms));
    wake_for_transfer(link);
}

void iso_run(IsoLink& link)
{
    IsoTransportState& iso = link.channel.iso;
    // Flow controls owed are sent first, in the order they became due.
    for (const uint32_t hdev : iso.flow_controls_due)
        send_flow_control(link, hdev);
    iso.flow_controls_due.clear();

    IsoTransmit& t = iso.transmit;
    // The message's Timeout is checked before the flow-control deadline, and at most one of the
    // three steps runs per call.
    if (t.phase != IsoTransmit::Phase::idle && t.expires && link.now >= t.expiry)
        finish(link, wire::iMsgTimeout);
    else if (t.phase == IsoTransmit::Phase::awaiting_flow_control && link.now >= t.due)
        finish(link, wire::iMsgTxFCTimeout);
    else if (t.phase == IsoTransmit::Phase::sending)
        send_consecutive_frames(link);
    wake_for_transfer(link);

    // Each receive past its N_Cr deadline is reported as iMsgRxCFTimeout with its filter's hdev
    // and dropped; the others schedule a wake at their deadline.
    for (auto it = iso.receiving.begin(); it != iso.receiving.end();) {
        if (link.now < it->second.deadline) {
            link.effects.wake_at(it->second.deadline);
            ++it;
            continue;
        }
        wire::cFilterIndication{.hdev = it->first}.write(
            indication(link, wire::iMsgRxCFTimeout, 0, 0, wire::cFilterIndication::size).data() +
            wire::off_indication_extra);
        it = iso.receiving.erase(it);
    }
}

void iso_receive(IsoLink& link, const CanFrame& frame)
{
    IsoTransmit& t = link.channel.iso.transmit;
    const auto matched = filter_for_frame(link.channel, frame);
    bool flow_control_frame = false;
    // Only a flow control on the filter that the active transfer uses is taken as the peer's
    // answer. Such a frame is neither tracked as a receive nor kept from the host.
    if (matched && t.phase != IsoTransmit::Phase::idle && matched->first == t.flow_hdev) {
        const size_t pci_at = matched->second.extended() ? 1 : 0;
        flow_control_frame = frame.length > pci_at && (frame.data[pci_at] >> 4) == flow_control;
        if (flow_control_frame) {
            flow_control_received(link, frame, pci_at);
            wake_for_transfer(link);
        }
    }
    if (matched && !flow_control_frame)
        track_receive(link, matched->first, matched->second, frame);
    // Matched frames always go to the host; with value_iso_all_frames set to 1, unmatched ones go
    // too.
    if (matched || value_of(link, wire::value_iso_all_frames, 0) == 1) {
        ++link.channel.statistics.frames_passed;
        forward(link, frame);
    }
}

std::optional<uint32_t> iso_default_value(uint8_t resource, uint32_t id)
{
    // Only ISO 15765 resources have defaults here, and the switch gives one default per id; any id
    // not listed has none.
    if (!is_iso15765_resource(resource))
        return std::nullopt;
    switch (id) {
    case 29:
    case 30:
        return 0xFFFF;
    case 35:
    case 36:
    case 37:
    case 40:
        return 1000;
    case 27:
    case 28:
    case 33:
    case 34:
    case 38:
    case 39:
    case 44:
    case 45:
        return 0;
    default:
        return std::nullopt;
    }
}

} // namespace vz::sim
