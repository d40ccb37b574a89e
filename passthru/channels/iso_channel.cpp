/*
 * Implements the ISO 15765 channel at its own device address, iso_address. iso_parameters drives
 * GET_CONFIG and SET_CONFIG. Flow-control filters are added, removed and cleared on the device
 * first, and only then recorded in flow_filters, which channel_lock guards. The periodic and
 * repeat operations go through iso_tables() to the shared table helpers. On the reader thread,
 * inbound frames are matched to a filter and reassembled under the lock, and a finished message is
 * pushed outside it. The check functions validate filters and messages before they are sent. The
 * find_ helpers expect the caller to hold channel_lock.
 */
#include "passthru/channels/iso_channel.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "passthru/channels/can_channel.h"
#include "passthru/channels/channel_config.h"
#include "passthru/channels/config_parameters.h"
#include "passthru/channels/message_tables.h"
#include "passthru/channels/receive_path.h"
#include "passthru/channels/table_commands.h"
#include "passthru/common/debug_log.h"
#include "passthru/common/errors.h"
#include "passthru/common/format.h"
#include "passthru/common/handle_ids.h"
#include "passthru/common/j2534_names.h"
#include "passthru/device/device.h"
#include "passthru/device/device_commands.h"
#include "passthru/device/transaction.h"
#include "passthru/protocol/can_id.h"
#include "passthru/protocol/indication_bodies.h"
#include "passthru/protocol/inbound_data.h"
#include "passthru/protocol/wire_protocol.h"

namespace {

using wire::get_u32;

// check_filter_identifier holds an identifier to these two ceilings, one for 11-bit and one for
// 29-bit filters.
constexpr uint32_t highest_11bit_id = 0x7FF;
constexpr uint32_t highest_29bit_id = 0x1FFFFFFF;
// A message of at most this DataSize needs no flow-control filter to send, and it is also the
// largest periodic message.
constexpr uint32_t single_frame_limit = 11;

// One row per parameter the ISO channel takes. Rows without a check use the default range from low
// to the given high. BIT_SAMPLE_POINT accepts any value. ISO15765_PAD_VALUE and
// VZ_ISO15765_PAD_BYTE write the same device value.
constexpr cConfigParameter iso_parameters[] = {
    data_rate_parameter,
    loopback_parameter,
    {.parameter = BIT_SAMPLE_POINT, .value_id = wire::value_bit_sample_point, .check = ValueCheck::any},
    {.parameter = SYNC_JUMP_WIDTH, .value_id = wire::value_sync_jump_width, .high = 100},
    {.parameter = ISO15765_BS, .value_id = wire::value_iso_block_size, .high = 255},
    {.parameter = ISO15765_STMIN, .value_id = wire::value_iso_separation, .check = ValueCheck::stmin},
    {.parameter = BS_TX, .value_id = wire::value_iso_block_size_tx, .check = ValueCheck::range_or_ffff, .high = 255},
    {.parameter = STMIN_TX, .value_id = wire::value_iso_separation_tx, .check = ValueCheck::range_or_ffff, .high = 255},
    {.parameter = ISO15765_WFT_MAX, .value_id = wire::value_iso_wait_frames, .high = 255},
    {.parameter = N_BR_MIN, .value_id = wire::value_iso_n_br, .high = 65535},
    {.parameter = ISO15765_PAD_VALUE, .value_id = wire::value_iso_pad, .high = 255},
    {.parameter = VZ_ISO15765_PAD_BYTE, .value_id = wire::value_iso_pad, .high = 255},
    {.parameter = N_AS_MAX, .value_id = wire::value_iso_n_as, .low = 1, .high = 65535},
    {.parameter = N_AR_MAX, .value_id = wire::value_iso_n_ar, .low = 1, .high = 65535},
    {.parameter = N_BS_MAX, .value_id = wire::value_iso_n_bs, .low = 1, .high = 65535},
    {.parameter = N_CR_MAX, .value_id = wire::value_iso_n_cr, .low = 1, .high = 65535},
    {.parameter = N_CS_MIN, .value_id = wire::value_iso_n_cs, .high = 65535},
    {.parameter = VZ_PULLUP_VALUE, .value_id = wire::value_pullup, .check = ValueCheck::list, .list = config_off_or_on},
    {.parameter = VZ_HALF_DUPLEX,
     .value_id = wire::value_half_duplex,
     .check = ValueCheck::list,
     .list = config_off_or_on},
};

// Always throws ERR_INVALID_MSG with the given text.
[[noreturn]] void invalid_msg(cPassThruDevice* device, const wchar_t* text)
{
    throw j2534Error(device, ERR_INVALID_MSG) << text;
}

bool is_29bit(const cMsgRef& message)
{
    return (message.TxFlags & CAN_29BIT_ID) != 0;
}

// The identifier-mode and range rules of a flow-control filter's pattern or flow-control message.
void check_filter_identifier(cCAN& can, const PASSTHRU_MSG& message)
{
    // The channel's identifier mode must agree with the message's CAN_29BIT_ID flag before the
    // range is checked.
    const bool wide = is_29bit(message);
    if (can.id_mode() == cCAN::IdMode::only_11bit && wide)
        invalid_msg(can.device, L"Channel opened for 11-bit-only, cannot establish a 29-bit filter");
    if (can.id_mode() == cCAN::IdMode::only_29bit && !wide)
        invalid_msg(can.device, L"Channel opened for 29-bit-only, cannot establish an 11-bit filter");
    // The identifier is read from Data[0..3]. For example, 0x800 without CAN_29BIT_ID is refused
    // by the 11-bit ceiling.
    const uint32_t id = wire::can_id_read(message.Data);
    if (!wide && id > highest_11bit_id)
        invalid_msg(can.device, L"Data[0:3] must be 0x00000000-0x000007FF for an 11-bit CAN filter");
    if (wide && id > highest_29bit_id)
        invalid_msg(can.device, L"Data[0:3] must be 0x00000000-0x1FFFFFFF for a 29-bit CAN filter");
}

// "000007e8" or "0000018d:f1".
std::wstring filter_key_text(const uint8_t* bytes, uint32_t size)
{
    std::wstring text = wfmt(L"%08x", wire::can_id_read(bytes));
    // Only a filter of flow_filter_bytes size has the extra address byte appended after a colon.
    if (size == flow_filter_bytes)
        text += wfmt(L":%02x", static_cast<unsigned>(bytes[4]));
    return text;
}

} // namespace

// Returns the reassembly to idle with an empty buffer. handle_indication uses it to abandon a
// receive after a timeout.
void cIsoTpReceive::reset()
{
    state = idle;
    length = 0;
    can_id = 0;
    expected = 0;
    sequence = 0;
    padding_error = 0;
    std::memset(data, 0, sizeof data);
}

cPassThruChannelISO::cPassThruChannelISO(uint32_t protocol, cValdraAddress at)
    : iso_protocol_id(protocol), iso_address(at)
{
}

// A channel made this way starts with no device channel.
cPassThruChannelISO::cPassThruChannelISO(uint32_t protocol) : cPassThruChannelISO(protocol, no_device_channel_address)
{
}

cPassThruChannelISO::~cPassThruChannelISO() = default;

// Configuration.

void cPassThruChannelISO::get_config(SCONFIG& config)
{
    // A parameter without a row goes to invalid_parameter. The read then follows the row's store:
    // the library's LOOPBACK switch, or get_value from the device at iso_address.
    const cConfigParameter* row = find_config_parameter(iso_parameters, config.Parameter);
    if (row == nullptr)
        invalid_parameter(device, config.Parameter);
    // The pad value is read from the device, not from what the library keeps for its echoes.
    config.Value = read_config_parameter(*this, *row);
}

void cPassThruChannelISO::set_config(const SCONFIG& config)
{
    const cConfigParameter* row = find_config_parameter(iso_parameters, config.Parameter);
    if (row == nullptr)
        invalid_parameter(device, config.Parameter);
    // The data rate rule passed in is is_valid_baud. A refused value throws here, before pad_value
    // is touched.
    write_config_parameter(*this, *row, config.Value, [this](uint32_t rate) { return is_valid_baud(rate); });
    // Either pad parameter also updates the library's pad_value. For example, setting
    // ISO15765_PAD_VALUE to 0x55 writes the device value and then stores 0x55 here.
    if (row->value_id == wire::value_iso_pad && row->store == ValueStore::device_value)
        pad_value.store(static_cast<uint8_t>(config.Value));
}

uint32_t cPassThruChannelISO::get_value(uint32_t value_id)
{
    return send_get_value(*device, iso_address, value_id);
}

void cPassThruChannelISO::set_value(uint32_t value_id, uint32_t value)
{
    send_set_value(*device, iso_address, value_id, value);
}

// Flow-control filters.

void cPassThruChannelISO::start_flow_control_filter(uint32_t& filter_id, const PASSTHRU_MSG& flow,
                                                    const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern)
{
    const cCommand command{.destination = iso_address, .command = wire::cTableAddEntry,
                           .wait_label = "Waiting for start flow filter response"};
    // Only mask.Data[0] goes to the device. The full mask is kept below, where
    // find_filter_for_frame uses it.
    wire::cFlowFilterAddRequest body{.tx_flags = flow.TxFlags, .mask_first = mask.Data[0]};
    // Capping at flow_filter_bytes keeps both copies inside body.pattern and body.flow.
    const uint32_t size = std::min<uint32_t>(mask.DataSize, flow_filter_bytes);
    std::memcpy(body.pattern, pattern.Data, size);
    std::memcpy(body.flow, flow.Data, size);
    cReply reply;
    transact(*device, command, {cWireBody(body)}, reply);
    // A refusal throws here, so no record is made and filter_id stays unchanged.
    require_success(*device, reply);
    const uint32_t hdev = reply_body<wire::cTableAddReply>(*device, command, reply).hdev;

    // The lock covers only the record, not the device transaction.
    std::lock_guard<std::mutex> guard(channel_lock);
    const uint32_t id = allocate_id(flow_filters);
    cFlowControlFilter& filter = flow_filters[id];
    filter.filter_id = id;
    filter.hdev = hdev;
    filter.data_size = size;
    std::memcpy(filter.pattern, body.pattern, sizeof body.pattern);
    std::memcpy(filter.flow, body.flow, sizeof body.flow);
    std::memcpy(filter.mask, mask.Data, size);
    // The pattern's addressing and width flags are kept so that find_filter_for_frame can skip
    // frames of the other width.
    filter.receive.extended = (pattern.TxFlags & ISO15765_ADDR_TYPE) != 0 ? 1 : 0;
    filter.receive.wide_id = (pattern.TxFlags & CAN_29BIT_ID) != 0 ? 1 : 0;
    filter_id = id;
}

// The size is read under channel_lock, because the reader thread may be looking into the map.
size_t cPassThruChannelISO::flow_filter_count()
{
    std::lock_guard<std::mutex> guard(channel_lock);
    return flow_filters.size();
}

void cPassThruChannelISO::stop_msg_filter(uint32_t filter_id)
{
    uint32_t hdev = 0;
    // An unknown id throws before any device command. hdev_of takes channel_lock for the lookup.
    if (!hdev_of(channel_lock, flow_filters, filter_id, hdev))
        throw j2534Error(device, ERR_INVALID_FILTER_ID) << wformat_of(L"Invalid FilterID: %d", filter_id);
    // A refused remove throws before the erase, so the record matches what the device still holds.
    send_filter_remove(*device, iso_address, wire::table_flow_filters, hdev);
    std::lock_guard<std::mutex> guard(channel_lock);
    flow_filters.erase(filter_id);
}

void cPassThruChannelISO::clear_msg_filters()
{
    // A refused clear raises its error and keeps the filters, as the device still has them.
    send_filter_clear(*device, iso_address, wire::table_flow_filters);
    std::lock_guard<std::mutex> guard(channel_lock);
    flow_filters.clear();
}

// Periodic and repeat tables of the ISO address.

cMessageTables cPassThruChannelISO::iso_tables()
{
    // Names the ISO maps, iso_address and channel_lock for the shared table helpers. A new bundle
    // is built on each call.
    return {.device = device,
            .address = iso_address,
            .lock = channel_lock,
            .periodic_msgs = iso_periodic_msgs,
            .periodic_by_hdev = iso_periodic_by_hdev,
            .repeat_msgs = iso_repeat_msgs,
            .repeat_by_hdev = iso_repeat_by_hdev};
}

void cPassThruChannelISO::start_periodic_msg(const PASSTHRU_MSG& message, uint32_t time_interval, uint32_t& msg_id)
{
    msg_id = start_periodic(iso_tables(), message, time_interval);
}

void cPassThruChannelISO::stop_periodic_msg(uint32_t msg_id)
{
    stop_periodic(iso_tables(), msg_id);
}

void cPassThruChannelISO::clear_periodic_msgs()
{
    clear_periodic(iso_tables());
}

void cPassThruChannelISO::valdra_add_to_periodic_list(const PASSTHRU_MSG& message, uint32_t hdev, uint32_t msg_id)
{
    store_periodic(iso_tables(), message, hdev, msg_id);
}

bool cPassThruChannelISO::find_periodic_by_entry(const uint8_t* indication, uint32_t length, PASSTHRU_MSG& message)
{
    return find_periodic(iso_tables(), indication, length, message);
}

size_t cPassThruChannelISO::periodic_count()
{
    // The :: qualifier is needed because an unqualified name would find this member function first
    // and call itself.
    return ::periodic_count(iso_tables());
}

void cPassThruChannelISO::stop_repeat_msg(uint32_t id)
{
    stop_repeat(iso_tables(), id);
}

void cPassThruChannelISO::query_repeat_msg(uint32_t id, bool& running)
{
    running = query_repeat(iso_tables(), id);
}

void cPassThruChannelISO::clear_repeat_msgs()
{
    clear_repeat(iso_tables());
}

void cPassThruChannelISO::valdra_add_to_repeatmsg_list(const REPEAT_MSG_SETUP& setup, uint32_t hdev, uint32_t id)
{
    store_repeat(iso_tables(), setup, hdev, id);
}

// Pins, queues and statistics of the ISO address.

void cPassThruChannelISO::pins_on(const cPinPair& pair)
{
    // The 1 turns the pin pair on and pins_off sends 0 to turn it off, both at iso_address.
    set_pin(*device, iso_address, 1, pair.pin1, pair.pin2);
}

void cPassThruChannelISO::pins_off(const cPinPair& pair)
{
    set_pin(*device, iso_address, 0, pair.pin1, pair.pin2);
}

void cPassThruChannelISO::clear_tx_buffer()
{
    send_clear_tx(*device, iso_address);
}

void cPassThruChannelISO::clear_rx_buffer()
{
    send_clear_rx(*device, iso_address);
}

void cPassThruChannelISO::read_can_stats(uint8_t* output)
{
    // The device's CAN statistics are written into `output`, which the caller supplies.
    send_read_can_stats(*device, iso_address, output);
}

// Lookups.

cFlowControlFilter* cPassThruChannelISO::find_filter_for_frame(const uint8_t* body, uint32_t length)
{
    // The caller must hold channel_lock, and the returned pointer points into flow_filters. A body
    // too short to reach the data yields null.
    if (body == nullptr || length < wire::inbound_off_data)
        return nullptr;
    // The data length the frame declares, never more than it carries.
    const uint32_t data_length =
        std::min<uint32_t>(wire::get_u16(body + wire::inbound_off_length), length - wire::inbound_off_data);
    const uint8_t* bytes = body + wire::inbound_off_data;
    // The frame's width comes from CAN_29BIT_ID in its status word.
    const uint8_t wide = (get_u32(body + wire::inbound_off_status) & CAN_29BIT_ID) != 0 ? 1 : 0;
    for (auto& [id, filter] : flow_filters) {
        // A filter is skipped when its width differs or the frame is shorter than the filter.
        if (filter.receive.wide_id != wide || data_length < filter.data_size)
            continue;
        bool match = true;
        for (uint32_t i = 0; i < filter.data_size && match; ++i)
            match = ((bytes[i] ^ filter.pattern[i]) & filter.mask[i]) == 0;
        if (match)
            return &filter;
    }
    return nullptr;
}

cFlowControlFilter* cPassThruChannelISO::find_filter_by_hdev(uint32_t hdev)
{
    // Linear search by the device's handle. The caller must hold channel_lock.
    for (auto& [id, filter] : flow_filters)
        if (filter.hdev == hdev)
            return &filter;
    return nullptr;
}

const cFlowControlFilter* cPassThruChannelISO::find_filter_for_outgoing(const cMsgRef& message) const
{
    // The device segments a message on the filter whose flow identifier (and address byte) it
    // carries exactly: the mask tells which frames are received, not what the device sends on.
    for (const auto& [id, filter] : flow_filters) {
        // Exact byte comparison over the filter's size. A 4-byte filter therefore matches any
        // message that starts with its flow identifier.
        if (message.DataSize >= filter.data_size && std::memcmp(message.Data, filter.flow, filter.data_size) == 0)
            return &filter;
    }
    return nullptr;
}

const cFlowControlFilter* cPassThruChannelISO::find_conflicting_filter(const PASSTHRU_MSG& message) const
{
    // Only filters of the same width can conflict.
    const uint8_t wide = is_29bit(message) ? 1 : 0;
    for (const auto& [id, filter] : flow_filters) {
        if (filter.receive.wide_id != wide)
            continue;
        // The message conflicts when its identifier equals either the filter's pattern or its flow
        // identifier.
        const bool pattern_hit = std::memcmp(message.Data, filter.pattern, 4) == 0;
        const bool flow_hit = std::memcmp(message.Data, filter.flow, 4) == 0;
        if (!pattern_hit && !flow_hit)
            continue;
        // Between two filters of flow_filter_bytes size, an address byte that differs from both
        // the pattern's and the flow's is still unique. A 4-byte filter and a 5-byte filter with
        // the same identifier always conflict.
        if (message.DataSize == flow_filter_bytes && filter.data_size == flow_filter_bytes &&
            message.Data[4] != filter.pattern[4] && message.Data[4] != filter.flow[4])
            continue;
        return &filter;
    }
    return nullptr;
}

// Receiving.

bool cPassThruChannelISO::receive_iso_frame(const uint8_t* body, uint32_t length)
{
    // Cleared first, so a frame that does not finish a message pushes nothing.
    received_.ready = false;
    {
        std::lock_guard<std::mutex> guard(channel_lock);
        cFlowControlFilter* filter = find_filter_for_frame(body, length);
        if (filter == nullptr)
            return false;
        // Reassembly runs on the matched filter's receive state under the lock. received_.ready is
        // set once a message is complete.
        isotp_receive_frame(*filter, iso_protocol_id, body, length, received_);
    }
    // Outside the lock: the push may call the application's callback.
    if (received_.ready) {
        const PASSTHRU_MSG& m = received_.message;
        messageBuf.msg_push(m, m.Data);
    }
    // True means a filter took the frame, whether or not a message was completed.
    return true;
}

void cPassThruChannelISO::handle_inbound_data(const uint8_t* body, uint32_t length)
{
    // The result is ignored. Unmatched frames are simply dropped.
    receive_iso_frame(body, length);
}

void cPassThruChannelISO::handle_indication(const uint8_t* indication, uint32_t length)
{
    // An indication too short to hold its code is ignored.
    if (indication == nullptr || length < wire::off_indication_code + 4)
        return;
    const int32_t code = static_cast<int32_t>(get_u32(indication + wire::off_indication_code));
    switch (code) {
    // A frame the device discarded for lack of a flow filter is dropped without a log line.
    case wire::eMsgDiscardedNoFlowFilter:
        return;
    case wire::iMsgTxFCTimeout:
    case wire::iMsgTxFFTimeout:
    case wire::iMsgTxCFTimeout:
    case wire::iMsgTxSFTimeout:
        // Transmit timeouts are only logged, with the transaction ids from the indication.
        log_line(L"!! TID(%04x/%04x) Aborting ISO15675 Tx due to timeout %d",
                 wire::get_u16(indication + wire::off_maj_tid), wire::get_u16(indication + wire::off_min_tid), code);
        return;
    case wire::iMsgRxCFTimeout:
    case wire::iMsgRxCFInvalid:
    case wire::iMsgRxFCTimeout: {
        // The hdev follows the time stamp; a shorter report names no filter.
        wire::cFilterIndication report;
        // Receive timeouts name the filter by its hdev, which the reply reads after the time
        // stamp.
        if (!wire::cFilterIndication::read(wire::indication_extra(indication, length), report)) {
            log_line(L"   Indication %d of %d bytes carries no filter handle; ignored", code, length);
            return;
        }
        const uint32_t hdev = report.hdev;
        std::lock_guard<std::mutex> guard(channel_lock);
        cFlowControlFilter* filter = find_filter_by_hdev(hdev);
        // An hdev that matches no recorded filter is ignored.
        if (filter == nullptr)
            return;
        log_line(L"!! Killing an ISO15675 Rx due to timeout %d, %s/%s", code,
                 filter_key_text(filter->pattern, filter->data_size), filter_key_text(filter->flow, filter->data_size));
        // The next first frame on this filter then starts a fresh reassembly.
        filter->receive.reset();
        return;
    }
    case wire::iBusOff:
        log_line(L"!! Bus Off condition");
        return;
    default:
        // Any other code goes to the handling common to all channels.
        handle_common_indication(*this, indication, length);
    }
}

// Checks.

void check_flow_control_filter(cPassThruChannelISO& iso, cCAN& can, const PASSTHRU_MSG& mask,
                               const PASSTHRU_MSG& pattern, const PASSTHRU_MSG& flow)
{
    // Each of the three messages must hold between 1 and 12 bytes.
    const cMsgSpec spec{.min_size = 1, .max_size = 12, .protocol_id = iso.iso_protocol_id};
    validate_pmsg(iso, spec, pattern);
    validate_pmsg(iso, spec, mask);
    validate_pmsg(iso, spec, flow);
    if (pattern.DataSize != flow.DataSize)
        throw j2534Error(iso.device, ERR_INVALID_MSG)
            << wformat_of(L"pPatternMsg->DataSize (%ld) and pFlowControlMsg->DataSize (%ld) must be equal",
                          pattern.DataSize, flow.DataSize);
    if (mask.DataSize != pattern.DataSize)
        throw j2534Error(iso.device, ERR_INVALID_MSG)
            << wformat_of(L"pMaskMsg->DataSize (%ld) and pPatternMsg->DataSize (%ld) must be equal", mask.DataSize,
                          pattern.DataSize);
    if (mask.TxFlags != pattern.TxFlags)
        invalid_msg(iso.device, L"pMaskMsg->TxFlags and pPatternMsg->TxFlags must be equal");
    // The flow message may differ from the mask only in ISO15765_FRAME_PAD.
    if ((mask.TxFlags & ~ISO15765_FRAME_PAD) != (flow.TxFlags & ~ISO15765_FRAME_PAD))
        invalid_msg(iso.device, L"pMsg->TxFlags must be equal (except padding) for all 3 pointers");
    // An extended-address filter carries the address byte after the identifier, so it takes 5
    // bytes. Without that flag the filter is the 4-byte identifier.
    if ((mask.TxFlags & ISO15765_ADDR_TYPE) != 0) {
        if (mask.DataSize != 5)
            throw j2534Error(iso.device, ERR_INVALID_MSG)
                << wformat_of(L"With ISO15765_ADDR_TYPE set, DataSize (%ld) must be 5", mask.DataSize);
    } else if (mask.DataSize != 4) {
        throw j2534Error(iso.device, ERR_INVALID_MSG)
            << wformat_of(L"With ISO15765_ADDR_TYPE unset, DataSize (%ld) must be 4", mask.DataSize);
    }
    check_filter_identifier(can, pattern);
    check_filter_identifier(can, flow);
    // The conflict scan holds channel_lock because the reader thread reads flow_filters.
    std::lock_guard<std::mutex> guard(iso.channel_lock);
    // For example, if an existing filter has pattern 000007E8, a new pattern or flow of 000007E8
    // is refused with ERR_NOT_UNIQUE.
    if (iso.find_conflicting_filter(pattern) != nullptr || iso.find_conflicting_filter(flow) != nullptr)
        throw j2534Error(iso.device, ERR_NOT_UNIQUE) << L"There's already a filter with that identifier";
}

void check_iso15765_message(cPassThruChannelISO& iso, cCAN& can, const cMsgRef& message)
{
    const bool extended = (message.TxFlags & ISO15765_ADDR_TYPE) != 0;
    // Extended addressing moves both bounds up by one for the address byte.
    validate_pmsg(iso,
                  cMsgSpec{.min_size = extended ? 5u : 4u, .max_size = extended ? 4100u : 4099u,
                           .protocol_id = iso.iso_protocol_id},
                  message);
    check_can_identifier(can, message);
    // A message that fits single_frame_limit goes out without a flow-control filter.
    if (message.DataSize <= single_frame_limit)
        return;
    std::lock_guard<std::mutex> guard(iso.channel_lock);
    // For example, a 20-byte message to 000007E0 needs a filter whose flow identifier starts with
    // 000007E0.
    if (iso.find_filter_for_outgoing(message) == nullptr)
        throw j2534Error(iso.device, ERR_NO_FLOW_CONTROL)
            << L"Cannot send segmented message, no matching Flow Control Filter";
}

void check_iso15765_periodic(cPassThruChannelISO& iso, cCAN& can, const PASSTHRU_MSG& message)
{
    const bool extended = (message.TxFlags & ISO15765_ADDR_TYPE) != 0;
    // Periodic messages must fit one frame, so there is no flow-control check.
    validate_pmsg(iso,
                  cMsgSpec{.min_size = extended ? 5u : 4u, .max_size = single_frame_limit,
                           .protocol_id = iso.iso_protocol_id},
                  message);
    check_can_identifier(can, message);
}

std::wstring flow_filter_bytes_text(const uint8_t* bytes, uint32_t size)
{
    std::wstring text = L"  \\__";
    // At most flow_filter_bytes bytes are shown. For example, 00 00 07 e8 with size 4 gives "  \__
    // 00 00 07 e8".
    for (uint32_t i = 0; i < size && i < flow_filter_bytes; ++i)
        text += wfmt(L" %02x", static_cast<unsigned>(bytes[i]));
    return text;
}
