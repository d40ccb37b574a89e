/*
 * Runs ISO 15765 and CAN as one channel over two device resources: the ISO resource at iso_address
 * and a companion CAN resource at address, both registered for this one channel. Writes, periodic
 * starts and periodic indications pick a half by ProtocolID or source address; stops, queries and
 * configuration try the ISO half first and ask the CAN half only when the first refused without
 * sending anything. CAN_MIXED_FORMAT decides which received frames are also delivered under the
 * CAN protocol id and whether transmit indications are echoed as raw frames. Repeat messages are
 * refused.
 */
#include "passthru/channels/mixed_can.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>

#include "passthru/channels/channel_config.h"
#include "passthru/channels/receive_path.h"
#include "passthru/channels/table_commands.h"
#include "passthru/common/debug_log.h"
#include "passthru/common/errors.h"
#include "passthru/common/format.h"
#include "passthru/common/j2534_names.h"
#include "passthru/device/device.h"
#include "passthru/device/protocol_table.h"
#include "passthru/device/resource_model.h"
#include "passthru/protocol/indication_bodies.h"
#include "passthru/protocol/wire_protocol.h"

namespace {

using wire::get_u32;

// The limit counts both halves' periodic messages together; see check_periodic_limit.
constexpr uint32_t periodic_limit = 10;
// The only values set_mixed_format accepts for CAN_MIXED_FORMAT.
constexpr uint32_t mixed_formats[] = {mixed_format_off, mixed_format_on, mixed_format_all_frames};

// Echoed frames are cut to this many bytes, and cEchoBody is sized for it.
constexpr uint32_t raw_frame_bytes = wire::cSegmentReport::frame_bytes_max;

// The first half's attempt, then the second's when the first refused before it sent anything to the
// device (an unknown id or parameter, a value out of its range or list). A device's refusal, a
// time-out or a lost device ends the attempt as it is. When both refuse, `refusal` is raised.
template <class Attempt>
bool refused_unsent(cPassThruDevice& device, Attempt attempt)
{
    // Every transaction takes the next id; the same id after the attempt means nothing went out.
    const uint8_t before = device.next_tid;
    try {
        attempt();
        return false;
    } catch (const valdraErrorBase& e) {
        // A lost device, or a moved transaction id, means the device saw the attempt, so the error
        // is passed on. For example, a stop the ISO half sent and the device refused is rethrown
        // rather than tried on the CAN half.
        if (e.disconnect != 0 || device.next_tid != before)
            throw;
        return true;
    }
}

template <class First, class Second, class Refusal>
void try_halves(cPassThruDevice& device, First first, Second second, Refusal refusal)
{
    // The second half runs only when the first refused unsent; when the first succeeds it is never
    // asked. `refusal` runs only when both refused, and each caller's refusal throws.
    if (refused_unsent(device, first) && refused_unsent(device, second))
        refusal();
}

void enter_address(cPassThruDevice& device, cValdraAddress at, cPassThruChannel* channel)
{
    LockGuard guard(device.channels);
    // emplace leaves an entry already at this address unchanged.
    device.channels.emplace(at, channel);
}

void erase_address(cPassThruDevice& device, cValdraAddress at, const cPassThruChannel* channel)
{
    LockGuard guard(device.channels);
    const auto it = device.channels.find(at);
    // An entry at this address that belongs to another channel is left in place.
    if (it != device.channels.end() && it->second == channel)
        device.channels.erase(it);
}

// An echo body for the common receive path: status word, time stamp, count, length, then the bytes.
struct cEchoBody {
    uint8_t bytes[inbound_off_data + raw_frame_bytes]{};

    uint32_t fill(uint32_t status, uint32_t time_stamp, const uint8_t* frame, uint32_t length)
    {
        wire::put_u32(bytes + inbound_off_status, status);
        wire::put_u32(bytes + inbound_off_time, time_stamp);
        // Count and length both hold the frame length.
        wire::put_u16(bytes + inbound_off_count, static_cast<uint16_t>(length));
        wire::put_u16(bytes + inbound_off_length, static_cast<uint16_t>(length));
        std::memcpy(bytes + inbound_off_data, frame, length);
        // The body's size: the fixed header part plus the copied frame bytes.
        return inbound_off_data + length;
    }
};

} // namespace

cMixedCAN::cMixedCAN(uint32_t iso_protocol, uint32_t can_protocol, cValdraAddress iso_at)
    : cPassThruChannelISO(iso_protocol, iso_at), cCAN(can_protocol)
{
    // Looked up before the rate is checked, so a device without a companion says so first.
    const std::optional<cValdraAddress> companion = find_companion_can_resource(*device, iso_at);
    if (!companion)
        throw j2534Error(device, ERR_FAILED) << L"No matching CAN channel defined for ISO15765";
    // The CAN half's address is the companion resource; the ISO address comes from the ISO base.
    address = *companion;
}

// The _PS form has no device address until J1962_PINS attaches pins.
cMixedCAN::cMixedCAN(uint32_t iso_protocol, uint32_t can_protocol)
    : cPassThruChannelISO(iso_protocol), cCAN(can_protocol)
{
}

// Address and registration: the channel is known by its ISO address.

bool cMixedCAN::has_address() const
{
    // Only the ISO address decides whether the channel has an address.
    return iso_address != no_device_channel_address;
}

bool cMixedCAN::address_equals(cValdraAddress other) const
{
    return iso_address == other;
}

bool cMixedCAN::protocol_equals(uint32_t protocol) const
{
    return iso_protocol_id == protocol;
}

uint32_t cMixedCAN::protocol_id() const
{
    return iso_protocol_id;
}

void cMixedCAN::register_address()
{
    // Both addresses point to this one channel, so frames from either resource reach it.
    enter_address(*device, address, this);
    enter_address(*device, iso_address, this);
}

void cMixedCAN::unregister_address()
{
    erase_address(*device, address, this);
    erase_address(*device, iso_address, this);
    // The wait comes only after both addresses are out of the channel map.
    device->wait_dispatch_done(this);
}

void cMixedCAN::close_device_channel()
{
    // The ISO resource is closed first.
    send_close_channel(*device, iso_address);
    // The companion runs on the ISO resource's behalf unless the pins' configuration opened it.
    if (companion_opened_) {
        send_close_channel(*device, address);
        // Reset so a second close does not close the companion again.
        companion_opened_ = false;
    }
}

// Messages.

void cMixedCAN::check_mixed_protocol_id(const PASSTHRU_MSG& message)
{
    // With the format off only the ISO protocol id is accepted; otherwise the CAN id is too.
    if (mixed_format.load() == mixed_format_off) {
        if (message.ProtocolID != iso_protocol_id)
            throw j2534Error(device, ERR_MSG_PROTOCOL_ID)
                << wformat_of(L"ProtocolID must equal %s", ProtocolId{iso_protocol_id});
        return;
    }
    if (message.ProtocolID != iso_protocol_id && message.ProtocolID != protocol_id_)
        throw j2534Error(device, ERR_MSG_PROTOCOL_ID)
            << wformat_of(L"ProtocolID must equal %s or %s", ProtocolId{iso_protocol_id}, ProtocolId{protocol_id_});
}

void cMixedCAN::valdra_validate_pmsg_for_write(const PASSTHRU_MSG& message)
{
    check_mixed_protocol_id(message);
    // The ProtocolID chooses which half's checks apply.
    if (message.ProtocolID == iso_protocol_id)
        check_iso15765_message(*this, *this, message);
    else
        check_can_message(*this, message);
}

void cMixedCAN::valdra_outbound_one_piece(const PASSTHRU_MSG& message, uint8_t tid, uint16_t index,
                                          uint32_t timeout)
{
    // ISO messages go to the ISO resource, all others to the companion CAN address.
    send_outbound_piece(*device, message.ProtocolID == iso_protocol_id ? iso_address : address, message, tid, index,
                        timeout);
}

int32_t cMixedCAN::outbound_as_many_as_possible(const PASSTHRU_MSG* messages, uint8_t tid, uint32_t count,
                                                uint32_t timeout)
{
    // Both protocol id and address pairs are passed, so the batch can hold messages of either
    // half.
    return msgs_send_by_protocol(messages, &device->link, iso_protocol_id, iso_address, protocol_id_, address, tid,
                                 count, timeout);
}

void cMixedCAN::clear_tx_buffer()
{
    // Only the ISO base's buffer clear runs; clear_rx_buffer and read_can_stats do the same.
    cPassThruChannelISO::clear_tx_buffer();
}

void cMixedCAN::read_can_stats(uint8_t* output)
{
    cPassThruChannelISO::read_can_stats(output);
}

void cMixedCAN::clear_rx_buffer()
{
    cPassThruChannelISO::clear_rx_buffer();
}

// Periodic and repeat messages.

void cMixedCAN::valdra_validate_pmsg_for_periodic(const PASSTHRU_MSG& message)
{
    check_mixed_protocol_id(message);
    if (message.ProtocolID == iso_protocol_id)
        check_iso15765_periodic(*this, *this, message);
    else
        check_can_message(*this, message);
}

void cMixedCAN::start_periodic_msg(const PASSTHRU_MSG& message, uint32_t time_interval, uint32_t& msg_id)
{
    // The ProtocolID decides which half's table records the message.
    if (message.ProtocolID == iso_protocol_id)
        cPassThruChannelISO::start_periodic_msg(message, time_interval, msg_id);
    else
        cPassThruChannelNormal::start_periodic_msg(message, time_interval, msg_id);
}

void cMixedCAN::stop_periodic_msg(uint32_t msg_id)
{
    // With the shared tables, an id unknown to the ISO half throws before any command, so the
    // transaction id stays the same and the CAN half is asked next. An id found in the ISO half is
    // stopped there only.
    try_halves(*device, [&] { cPassThruChannelISO::stop_periodic_msg(msg_id); },
               [&] { cPassThruChannelNormal::stop_periodic_msg(msg_id); },
               [&] { throw j2534Error(device, ERR_INVALID_MSG_ID) << wformat_of(L"Invalid MsgID: %d", msg_id); });
}

void cMixedCAN::clear_periodic_msgs()
{
    // The ISO half is cleared first; if that throws, the CAN half is left as it was.
    cPassThruChannelISO::clear_periodic_msgs();
    cPassThruChannelNormal::clear_periodic_msgs();
}

void cMixedCAN::valdra_add_to_periodic_list(const PASSTHRU_MSG& message, uint32_t hdev, uint32_t msg_id)
{
    if (message.ProtocolID == iso_protocol_id)
        cPassThruChannelISO::valdra_add_to_periodic_list(message, hdev, msg_id);
    else
        cPassThruChannelNormal::valdra_add_to_periodic_list(message, hdev, msg_id);
}

bool cMixedCAN::find_periodic_by_entry(const uint8_t* indication, uint32_t length, PASSTHRU_MSG& message)
{
    if (indication == nullptr || length < wire::header_size)
        return false;
    // The source board and resource of the indication choose which half's table is searched.
    const cValdraAddress source{indication[wire::off_src_board], indication[wire::off_src_resource]};
    if (source == iso_address)
        return cPassThruChannelISO::find_periodic_by_entry(indication, length, message);
    if (source == address)
        return cPassThruChannelNormal::find_periodic_by_entry(indication, length, message);
    return false;
}

void cMixedCAN::check_periodic_limit()
{
    size_t count = 0;
    {
        std::lock_guard<std::mutex> guard(channel_lock);
        // Both halves are counted under one lock. For example, 6 ISO and 4 CAN periodic messages
        // give 10, and the next start is refused.
        count = iso_periodic_msgs.size() + periodic_msgs.size();
    }
    if (count >= periodic_limit)
        throw j2534Error(device, ERR_EXCEEDED_LIMIT) << L"Only 10 periodics are permitted total";
}

void cMixedCAN::valdra_validate_pmsgsetup_for_repeat(const REPEAT_MSG_SETUP&)
{
    throw j2534Error(device, ERR_NOT_SUPPORTED) << L"This IoctlID is only implemented for Honda DiagH, ISO9141 and ISO14230";
}

void cMixedCAN::start_repeat_msg(const REPEAT_MSG_SETUP& setup, uint32_t&)
{
    // Every repeat start ends here with ERR_NOT_SUPPORTED, and the id is never set.
    valdra_validate_pmsgsetup_for_repeat(setup);
}

void cMixedCAN::stop_repeat_msg(uint32_t id)
{
    try_halves(*device, [&] { cPassThruChannelISO::stop_repeat_msg(id); }, [&] { cPassThruChannelNormal::stop_repeat_msg(id); },
               [&] { throw j2534Error(device, ERR_INVALID_MSG_ID) << wformat_of(L"Invalid MsgID: %d", id); });
}

void cMixedCAN::query_repeat_msg(uint32_t id, bool& running)
{
    try_halves(*device, [&] { cPassThruChannelISO::query_repeat_msg(id, running); },
               [&] { cPassThruChannelNormal::query_repeat_msg(id, running); },
               [&] { throw j2534Error(device, ERR_INVALID_MSG_ID) << wformat_of(L"Invalid MsgID: %d", id); });
}

void cMixedCAN::clear_repeat_msgs()
{
    cPassThruChannelISO::clear_repeat_msgs();
    cPassThruChannelNormal::clear_repeat_msgs();
}

// Nothing is recorded, since every repeat start is refused.
void cMixedCAN::valdra_add_to_repeatmsg_list(const REPEAT_MSG_SETUP&, uint32_t, uint32_t)
{
}

// Configuration.

uint32_t cMixedCAN::get_value(uint32_t value_id)
{
    // Device values go to the ISO half only.
    return cPassThruChannelISO::get_value(value_id);
}

void cMixedCAN::set_value(uint32_t value_id, uint32_t value)
{
    cPassThruChannelISO::set_value(value_id, value);
}

void cMixedCAN::get_config(SCONFIG& config)
{
    switch (config.Parameter) {
    case CAN_MIXED_FORMAT:
        config.Value = mixed_format.load();
        return;
    case J1962_PINS:
        // pin1 goes in the high byte and pin2 in the low one: pins 6 and 14 read as 0x060E.
        config.Value = (pins.pin1 & 0xFF) << 8 | (pins.pin2 & 0xFF);
        return;
    default:
        break;
    }
    // Parameters not handled above are asked of the ISO half, then of the CAN half.
    try_halves(*device, [&] { cPassThruChannelISO::get_config(config); }, [&] { cCAN::get_config(config); },
               [&] {
                   throw j2534Error(device, ERR_NOT_SUPPORTED)
                       << wformat_of(L"Invalid parameter %s", SconfigId{config.Parameter});
               });
}

void cMixedCAN::set_config(const SCONFIG& config)
{
    switch (config.Parameter) {
    case CAN_MIXED_FORMAT:
        // Handled here, before either half could refuse or accept it.
        return set_mixed_format(config.Value);
    case J1962_PINS:
        return attach_pins(config.Value);
    case J1939_PINS:
    case J1708_PINS:
        // These pins carry no ISO 15765 resource: the channel could never open its ISO device channel.
        throw j2534Error(device, ERR_NOT_SUPPORTED) << wformat_of(L"Invalid parameter %s", SconfigId{config.Parameter});
    default:
        break;
    }
    try_halves(*device, [&] { cPassThruChannelISO::set_config(config); }, [&] { cCAN::set_config(config); },
               [&] {
                   throw j2534Error(device, ERR_NOT_SUPPORTED)
                       << wformat_of(L"Invalid parameter %s", SconfigId{config.Parameter});
               });
}

void cMixedCAN::set_mixed_format(uint32_t value)
{
    // An unlisted value is refused before anything changes.
    check_config_list(device, CAN_MIXED_FORMAT, value, mixed_formats);
    // The CAN half's periodic messages and filters are cleared, and the ISO resource's transmit
    // and receive queues are emptied.
    cPassThruChannelNormal::clear_periodic_msgs();
    cPassThruChannelNormal::clear_msg_filters();
    send_clear_tx(*device, iso_address);
    send_clear_rx(*device, iso_address);
    // The device value is 1 only for all frames; on and off both send 0.
    cPassThruChannelISO::set_value(wire::value_iso_all_frames, value == mixed_format_all_frames ? 1 : 0);
    // Only now: a refused command leaves the format the device still works with.
    mixed_format.store(value);
}

void cMixedCAN::attach_pins(uint32_t value)
{
    // Bits 8 to 15 give pin1 and bits 0 to 7 give pin2, so 0x060E gives pins 6 and 14.
    const cPinPair pair{.pin1 = (value >> 8) & 0xFF, .pin2 = value & 0xFF};
    // Every check up to the log line runs before anything is opened or any address changes.
    if (!pins.none())
        throw j2534Error(device, ERR_CHANNEL_IN_USE) << L"Channel is already assigned to pins";
    const std::optional<cResourceSpec> spec = default_resource_for_protocol(iso_protocol_id, connect_flags);
    if (!spec)
        throw j2534Error(device, ERR_NOT_SUPPORTED)
            << wformat_of(L"Unknown or unsupported protocol %s", ProtocolId{iso_protocol_id});
    if (pins_in_use(*device, pair.pin1, pair.pin2))
        throw j2534Error(device, ERR_FAILED) << L"Another channel is already using these pins";
    const std::optional<cValdraAddress> iso_at = pick_free_resource(
        spec->bus_class, spec->transceiver_kind, spec->protocol_variant, pair.pin1, pair.pin2, *device);
    if (!iso_at)
        throw j2534Error(device, ERR_NOT_SUPPORTED) << L"No resource available to satisfy this request";
    const std::optional<cValdraAddress> can_at = find_companion_can_resource(*device, *iso_at);
    if (!can_at)
        throw j2534Error(device, ERR_FAILED) << L"No matching CAN channel defined for ISO15765";
    log_line(L"   Connecting J1962_PINS 0x%lx at %d", value, baud_rate);
    // The addresses are set before opening, because register_address reads them from the members.
    iso_address = *iso_at;
    address = *can_at;
    bool iso_open = false;
    bool can_open = false;
    try {
        // The ISO resource is opened first, then its companion; pins and registration follow only
        // when both opened.
        open_device_channel(*device, iso_address, connect_flags, baud_rate);
        iso_open = true;
        open_device_channel(*device, address, connect_flags, baud_rate);
        can_open = true;
        cPassThruChannelISO::pins_on(pair);
        pins = pair;
        companion_opened_ = true;
        register_address();
    } catch (const std::exception&) {
        // Everything opened is closed again and the channel holds no address of another's; an error
        // of a close replaces the first.
        pins = cPinPair{};
        companion_opened_ = false;
        // The opened addresses are kept so they can be closed after the members are cleared.
        const cValdraAddress opened_iso = iso_address;
        const cValdraAddress opened_can = address;
        iso_address = no_device_channel_address;
        address = no_device_channel_address;
        // Closing runs in the reverse order of opening.
        if (can_open)
            send_close_channel(*device, opened_can);
        if (iso_open)
            send_close_channel(*device, opened_iso);
        throw;
    }
}

// Filters.

void cMixedCAN::stop_msg_filter(uint32_t filter_id)
{
    // Same order as the stops above; ERR_INVALID_FILTER_ID only when both halves refused unsent.
    try_halves(*device, [&] { cPassThruChannelISO::stop_msg_filter(filter_id); },
               [&] { cPassThruChannelNormal::stop_msg_filter(filter_id); },
               [&] {
                   throw j2534Error(device, ERR_INVALID_FILTER_ID) << wformat_of(L"Invalid FilterID: %d", filter_id);
               });
}

void cMixedCAN::clear_msg_filters()
{
    cPassThruChannelISO::clear_msg_filters();
    cPassThruChannelNormal::clear_msg_filters();
}

void cMixedCAN::validate_flow_control_filter(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern,
                                             const PASSTHRU_MSG& flow)
{
    check_flow_control_filter(*this, *this, mask, pattern, flow);
}

void cMixedCAN::validate_msg_filter(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern)
{
    // With the format off only flow-control filters exist; pass and block filters are checked as
    // CAN filters.
    if (mixed_format.load() == mixed_format_off)
        throw j2534Error(device, ERR_FAILED) << L"ISO15765 cannot establish Pass/Block filters";
    check_can_filter(*this, mask, pattern);
}

// Pins.

void cMixedCAN::pins_on(const cPinPair& pair)
{
    // Pins are switched through the ISO half only.
    cPassThruChannelISO::pins_on(pair);
}

void cMixedCAN::pins_off(const cPinPair& pair)
{
    cPassThruChannelISO::pins_off(pair);
}

// The reader thread.

void cMixedCAN::handle_inbound_data(const uint8_t* body, uint32_t length)
{
    const uint32_t format = mixed_format.load();
    const bool matched = receive_iso_frame(body, length);
    // With all frames every frame is delivered as CAN as well; with the format on only frames the
    // ISO receive did not match; with it off none.
    if ((matched && format == mixed_format_all_frames) || (!matched && format != mixed_format_off))
        queue_inbound_msg(*this, body, length, protocol_id_);
}

void cMixedCAN::handle_inbound_data_from(cValdraAddress source, const uint8_t* body, uint32_t length)
{
    // Frames from the ISO resource take the path above; what follows applies to frames from the
    // companion.
    if (source == iso_address)
        return handle_inbound_data(body, length);
    // With all frames the ISO resource forwards every frame, and its copy is the CAN form; with the
    // format on it forwards the frames of the flow-control filters, which stay ISO 15765 only.
    if (mixed_format.load() != mixed_format_on)
        return;
    bool flow_frame = false;
    {
        std::lock_guard<std::mutex> guard(channel_lock);
        // A frame that matches a flow-control filter stays with ISO 15765 and is not delivered as
        // CAN.
        flow_frame = find_filter_for_frame(body, length) != nullptr;
    }
    if (!flow_frame)
        queue_inbound_msg(*this, body, length, protocol_id_);
}

void cMixedCAN::echo_segment(const uint8_t* indication, uint32_t length, int32_t code)
{
    wire::cSegmentReport report;
    // A report without a frame is logged and dropped.
    if (!wire::cSegmentReport::read(wire::indication_extra(indication, length), report)) {
        log_line(L"   Indication %d of %d bytes carries no frame; ignored", code, length);
        return;
    }
    uint32_t frame_length = report.frame_length;
    // Longer frames are cut, and the log line names a flow-control or a transmit segment.
    if (frame_length > raw_frame_bytes) {
        log_line(code == wire::iMsgTxDoneFC ? L"   FC Segment DataSize %d limited to 12"
                                            : L"   TX Segment DataSize %d limited to 12",
                 frame_length);
        frame_length = raw_frame_bytes;
    }
    cEchoBody body;
    // The status comes from the report and the time stamp from the indication.
    const uint32_t size =
        body.fill(report.status, get_u32(indication + wire::off_indication_time), report.frame, frame_length);
    queue_tx_echo(*this, body.bytes, size, protocol_id_);
}

void cMixedCAN::echo_periodic_frame(const uint8_t* indication, uint32_t length)
{
    PASSTHRU_MSG message;
    // Only periodic messages of an ISO 15765 protocol are echoed.
    if (!find_periodic_by_entry(indication, length, message) || !is_iso15765_protocol(message.ProtocolID))
        return;
    // Extended addressing adds one address byte, so the head is 4 or 5 bytes.
    const uint32_t e = (message.TxFlags & ISO15765_ADDR_TYPE) != 0 ? 1 : 0;
    const uint32_t head = 4 + e;
    // Only messages that fit one frame are echoed. For example, with normal addressing and
    // DataSize 7, the frame is 4 id bytes, the length byte 3, and 3 data bytes: 8 bytes in all.
    if (message.DataSize < head || message.DataSize > 11)
        return;
    uint8_t frame[raw_frame_bytes]{};
    std::memcpy(frame, message.Data, head);
    frame[head] = static_cast<uint8_t>(message.DataSize - head);
    std::memcpy(frame + head + 1, message.Data + head, message.DataSize - head);
    uint32_t frame_length = message.DataSize + 1;
    if ((message.TxFlags & ISO15765_FRAME_PAD) != 0) {
        // With padding, the rest up to raw_frame_bytes is filled with pad_value.
        std::fill(frame + frame_length, frame + raw_frame_bytes, pad_value.load());
        frame_length = raw_frame_bytes;
    }
    cEchoBody body;
    const uint32_t size =
        body.fill(message.TxFlags, get_u32(indication + wire::off_indication_time), frame, frame_length);
    queue_tx_echo(*this, body.bytes, size, protocol_id_);
}

void cMixedCAN::handle_indication(const uint8_t* indication, uint32_t length)
{
    // The indication must reach past the 4 bytes of its time stamp.
    if (indication == nullptr || length < wire::off_indication_time + 4)
        return;
    const int32_t code = static_cast<int32_t>(get_u32(indication + wire::off_indication_code));
    const bool all_frames = mixed_format.load() == mixed_format_all_frames;
    switch (code) {
    case wire::iMsgTxDoneFC:
    case wire::iMsgTxDoneSegment:
        if (all_frames)
            echo_segment(indication, length, code);
        // Segment and flow-control indications end here, whatever the format, and never reach the
        // ISO base.
        return;
    case wire::iMsgTxDonePeriodic:
        if (all_frames)
            echo_periodic_frame(indication, length);
        // A periodic indication is echoed and then still passed to the ISO base.
        break;
    default:
        break;
    }
    cPassThruChannelISO::handle_indication(indication, length);
}

uint32_t cMixedCAN::rx_status_mask() const
{
    return CAN_29BIT_ID | 0xC0000000u;
}

uint32_t cMixedCAN::filter_txflags_mask() const
{
    return CAN_29BIT_ID;
}

// The dump, with try_lock: it is written while a disconnect error is built, maybe under the lock.
void cMixedCAN::dump(std::wostream& out)
{
    std::unique_lock<std::mutex> tables(channel_lock, std::try_to_lock);
    out << wfmt(L"  chan[%d]: Protocol=%s\n", channel_id, ProtocolId{iso_protocol_id});
    // Filters are shown only when the lock was taken; buffer stats are shown either way.
    if (tables.owns_lock()) {
        out << wfmt(L"    %d flow control filters\n", flow_filters.size());
        for (const auto& [id, filter] : flow_filters) {
            out << wfmt(L"      Pass[%d] hdev=%d\n", id, filter.hdev);
            out << wfmt(L"      Mask %s\n", flow_filter_bytes_text(filter.mask, filter.data_size));
            out << wfmt(L"      Pttn %s\n", flow_filter_bytes_text(filter.pattern, filter.data_size));
            out << wfmt(L"      Flow %s\n", flow_filter_bytes_text(filter.flow, filter.data_size));
        }
        dump_filters(out, L"block", block_filters);
        dump_filters(out, L"pass", pass_filters);
    } else {
        out << L"    filters not shown: the channel is busy\n";
    }
    out << L"    Message buf has:\n";
    messageBuf.dump_stats(out);
    const bool looping = loopback.load() != 0;
    out << wfmt(L"      Loopback %s\n", looping ? L"enabled" : L"disabled");
    if (looping) {
        out << L"    Loopback buf has:\n";
        loopbackBuf.dump_stats(out);
    }
    // The periodic counts need the same lock.
    if (tables.owns_lock()) {
        out << wfmt(L"    %d periodic messages (ISO)\n", iso_periodic_msgs.size());
        out << wfmt(L"    %d periodic messages (CAN)\n", periodic_msgs.size());
    }
}

cHSISO15765::cHSISO15765(cPassThruDevice* owner, uint32_t id, uint32_t flags, uint32_t baud, cValdraAddress at,
                         cPinPair pair)
    : cPassThruChannel(owner, id, flags, baud, pair), cMixedCAN(ISO15765, CAN, at)
{
    // The fixed-pin form checks its arguments, then opens at the given address and pins.
    check_connect_arguments();
    open_with_pins(at, flags, baud, pair);
}

cHSISO15765::cHSISO15765(cPassThruDevice* owner, uint32_t id, uint32_t flags, uint32_t baud)
    : cPassThruChannel(owner, id, flags, baud), cMixedCAN(ISO15765_PS, CAN_PS)
{
    // The _PS form opens nothing until J1962_PINS is set.
    check_connect_arguments();
}

bool cHSISO15765::is_valid_baud(uint32_t rate) const
{
    return can_baud_is_valid(rate);
}
