/*
 * Carries out a device channel's table commands and its receive filtering. add_table_entry reads
 * the table number and hands the whole body to a reader for that table. That reader checks the
 * body, builds the entry and stores it under a handle from the channel's single next_hdev counter,
 * which all five tables share. remove_table_entry and clear_table choose the same tables by
 * number, and an unknown number is refused with eInvalidValue. For receiving, frame_bytes lays a
 * CAN frame out as identifier bytes then data, and passes_filters tries the BLOCK table before the
 * PASS table.
 */
#include "sim/channel_tables.h"

#include <algorithm>

#include "passthru/protocol/can_id.h"
#include "passthru/protocol/table_bodies.h"
#include "passthru/protocol/wire_protocol.h"

namespace vz::sim {

namespace {

// Hands out handles 1 to 0xFFFF in turn and never 0. With next_hdev at 0xFFFF it returns 0xFFFF,
// and the next call gets 1.
uint32_t take_hdev(DeviceChannel& channel)
{
    const uint32_t hdev = channel.next_hdev;
    channel.next_hdev = hdev >= 0xFFFF ? 1 : hdev + 1;
    return hdev;
}

Outcome too_short()
{
    return Outcome::error(wire::eInvalidMsgLength, "Table entry too short");
}

std::vector<uint8_t> bytes_of(wire::cBodyBytes bytes)
{
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The mask must have exactly pattern_size bytes, from 1 to filter_bytes_max. Because the checks
// come before take_hdev, a refused request uses no handle. Example: pattern_size 4 with a 4-byte
// mask is kept, while pattern_size 0 or 13 is refused with eInvalidMsgLength.
Outcome add_filter(std::map<uint32_t, FilterEntry>& table, DeviceChannel& channel, wire::cBodyBytes body,
                   uint32_t& hdev)
{
    wire::cFilterAddRequest request;
    if (!wire::cFilterAddRequest::read(body, request))
        return too_short();
    const size_t pattern_size = request.pattern_size;
    if (pattern_size == 0 || pattern_size > filter_bytes_max || request.mask.size() != pattern_size)
        return Outcome::error(wire::eInvalidMsgLength, "Mask and pattern must be 1 to 12 bytes of one size");
    FilterEntry entry;
    entry.tx_flags = request.tx_flags;
    entry.mask = bytes_of(request.mask);
    entry.pattern = bytes_of(request.pattern);
    hdev = take_hdev(channel);
    table[hdev] = std::move(entry);
    return Outcome::ok();
}

Outcome add_periodic(DeviceChannel& channel, wire::cBodyBytes body, SimClock::time_point now, uint32_t& hdev)
{
    wire::cPeriodicAddRequest request;
    if (!wire::cPeriodicAddRequest::read(body, request))
        return too_short();
    PeriodicEntry entry;
    entry.interval_ms = request.interval_ms;
    entry.tx_flags = request.tx_flags;
    entry.data = bytes_of(request.data);
    // The first one leaves at once, the device's thread sending it after the reply.
    entry.due = now;
    hdev = take_hdev(channel);
    channel.periodic[hdev] = std::move(entry);
    return Outcome::ok();
}

// A pattern longer than filter_bytes_max is refused with the same code as a short request. As for
// a periodic entry, the first send is due at once.
Outcome add_repeat(DeviceChannel& channel, wire::cBodyBytes body, SimClock::time_point now, uint32_t& hdev)
{
    wire::cRepeatAddRequest request;
    if (!wire::cRepeatAddRequest::read(body, request) || request.pattern.size() > filter_bytes_max)
        return too_short();
    RepeatEntry entry;
    entry.interval_ms = request.interval_ms;
    entry.tx_flags = request.tx_flags;
    entry.condition = request.condition;
    entry.data = bytes_of(request.message);
    entry.pattern = bytes_of(request.pattern);
    entry.mask = bytes_of(request.mask);
    entry.due = now;
    hdev = take_hdev(channel);
    channel.repeat[hdev] = std::move(entry);
    return Outcome::ok();
}

// Serves all five maps, each keyed by handle. An erase count of 0 means this table lacks the
// handle, even when another table holds it.
template <class Map>
Outcome erase_entry(Map& table, uint32_t hdev)
{
    if (table.erase(hdev) == 0)
        return Outcome::error(wire::eInvalidEntry, "No such table entry");
    return Outcome::ok();
}

Outcome unknown_table(uint32_t table)
{
    return Outcome::error(wire::eInvalidValue, "Unknown table " + std::to_string(table));
}

} // namespace

Outcome add_table_entry(DeviceChannel& channel, wire::cBodyBytes body, SimClock::time_point now, uint32_t& hdev)
{
    wire::cTableRequest request;
    // Only the table number is taken from this read; each per-table reader below gets the same
    // whole body.
    if (!wire::cTableRequest::read(body, request))
        return too_short();
    switch (request.table) {
    case wire::table_pass_filters:
        return add_filter(channel.pass_filters, channel, body, hdev);
    case wire::table_block_filters:
        return add_filter(channel.block_filters, channel, body, hdev);
    // A flow-control entry gets a handle and is stored even when its body is too short to read. It
    // is then kept without a filter.
    case wire::table_flow_filters: {
        FlowControlEntry entry;
        if (wire::cFlowFilterAddRequest filter; wire::cFlowFilterAddRequest::read(body, filter))
            entry.filter = filter;
        hdev = take_hdev(channel);
        channel.flow_control_filters[hdev] = entry;
        return Outcome::ok();
    }
    case wire::table_periodic_msgs:
        return add_periodic(channel, body, now, hdev);
    case wire::table_repeat_msgs:
        return add_repeat(channel, body, now, hdev);
    default:
        return unknown_table(request.table);
    }
}

Outcome remove_table_entry(DeviceChannel& channel, uint32_t table, uint32_t hdev)
{
    switch (table) {
    case wire::table_pass_filters:
        return erase_entry(channel.pass_filters, hdev);
    case wire::table_block_filters:
        return erase_entry(channel.block_filters, hdev);
    case wire::table_flow_filters:
        return erase_entry(channel.flow_control_filters, hdev);
    case wire::table_periodic_msgs:
        return erase_entry(channel.periodic, hdev);
    case wire::table_repeat_msgs:
        return erase_entry(channel.repeat, hdev);
    default:
        return unknown_table(table);
    }
}

Outcome clear_table(DeviceChannel& channel, uint32_t table)
{
    switch (table) {
    case wire::table_pass_filters:
        channel.pass_filters.clear();
        return Outcome::ok();
    case wire::table_block_filters:
        channel.block_filters.clear();
        return Outcome::ok();
    case wire::table_flow_filters:
        channel.flow_control_filters.clear();
        return Outcome::ok();
    case wire::table_periodic_msgs:
        channel.periodic.clear();
        return Outcome::ok();
    case wire::table_repeat_msgs:
        channel.repeat.clear();
        return Outcome::ok();
    default:
        return unknown_table(table);
    }
}

// The identifier always takes four bytes, most significant first. Example: a standard frame 7E0
// with data 02 01 00 gives 00 00 07 E0 02 01 00 and length 7. Data beyond can_data_max is not
// copied.
FrameBytes frame_bytes(const CanFrame& frame)
{
    FrameBytes out{};
    wire::can_id_write(out.bytes, frame.id);
    const size_t length = std::min<size_t>(frame.length, can_data_max);
    std::copy(frame.data.begin(), frame.data.begin() + static_cast<std::ptrdiff_t>(length), out.bytes + 4);
    out.length = 4 + length;
    out.extended = frame.extended;
    return out;
}

// The 29-bit flag and the length are checked before any byte is compared, so a pattern longer than
// the frame never matches. Example: an 11-bit filter with mask FF FF FF 00 and pattern 00 00 07 00
// matches identifiers 700 to 7FF, whatever their data.
bool filter_matches(const FilterEntry& filter, const FrameBytes& frame)
{
    if (((filter.tx_flags & can_29bit_flag) != 0) != frame.extended || frame.length < filter.pattern.size())
        return false;
    for (size_t i = 0; i < filter.pattern.size(); ++i)
        if (((frame.bytes[i] ^ filter.pattern[i]) & filter.mask[i]) != 0)
            return false;
    return true;
}

// Any BLOCK match refuses the frame, whatever the PASS filters say. With an empty PASS table
// nothing passes, and the first match in handle order decides.
bool passes_filters(const DeviceChannel& channel, const FrameBytes& frame)
{
    for (const auto& [hdev, filter] : channel.block_filters)
        if (filter_matches(filter, frame))
            return false;
    for (const auto& [hdev, filter] : channel.pass_filters)
        if (filter_matches(filter, frame))
            return true;
    return false;
}

} // namespace vz::sim
