/*
 * Runs the K-line serial channels (ISO 9141 and ISO 14230) over a device channel. `connect` checks
 * baud rate and flags, opens the device channel when pins are known, then forces P2_MAX to 1,
 * closing everything again if that fails. Configuration goes through the shared `kline_parameters`
 * table plus the class's own timing row. Received frames must fit their body, are refused on an RX
 * error bit, and for ISO 14230 must pass the header and size rule, then the checksum, before they
 * are queued. Sniff mode keeps error-flagged and bad-checksum frames instead. Five-baud and fast
 * init are device transactions whose replies fill the caller's key bytes or response message.
 */
#include "passthru/channels/kline_channel.h"

#include <algorithm>
#include <exception>

#include "passthru/channels/channel_config.h"
#include "passthru/channels/config_parameters.h"
#include "passthru/channels/five_baud_request.h"
#include "passthru/channels/iso14230_header.h"
#include "passthru/channels/receive_path.h"
#include "passthru/channels/serial_rules.h"
#include "passthru/common/debug_log.h"
#include "passthru/common/device_names.h"
#include "passthru/common/errors.h"
#include "passthru/common/format.h"
#include "passthru/common/record_texts.h"
#include "passthru/device/protocol_table.h"
#include "passthru/device/transaction.h"
#include "passthru/protocol/ioctl_bodies.h"

namespace {

using wire::get_u16;
using wire::get_u32;

// Bit of the inbound status word that marks a receive error: the device may set it, and
// `accept_by_checksum` sets it itself in sniff mode on a checksum mismatch; `rx_status_mask`
// reports only this bit.
constexpr uint32_t rx_error_bit = 0x40000000;
// DataSize range limits for ISO 9141: writes take 1 to `write_max` bytes, periodic and repeat
// messages 1 to `periodic_max`.
constexpr uint32_t write_max = 4128;
constexpr uint32_t periodic_max = 12;
// The wake pattern value is sent only when a start message is given, otherwise 0; the reply
// capacity leaves room for the response frame `fast_init` parses.
constexpr uint32_t fast_init_wake_pattern = 8000;
constexpr uint32_t fast_init_reply_capacity = 5120;

// NO_PARITY, ODD_PARITY, EVEN_PARITY.
constexpr uint32_t parity_values[] = {0, 1, 2};
// Accepted values for FIVE_BAUD_MOD and VZ_PULLUP_VALUE; any other value fails the list check.
constexpr uint32_t five_baud_modes[] = {0, 1, 2, 3};
constexpr uint32_t pullup_values[] = {0, 500, 510, 1000};

// Rows common to both K-line classes; `get_config_of` and `set_config_of` search them and also the
// extra row from `own_timing_row`. P1_MAX alone carries a lower bound of 1.
constexpr cConfigParameter kline_parameters[] = {
    data_rate_parameter,
    loopback_parameter,
    {.parameter = P1_MAX, .value_id = wire::value_kline_p1_max, .low = 1},
    {.parameter = P2_MAX, .value_id = wire::value_kline_p2_max},
    {.parameter = P3_MIN, .value_id = wire::value_kline_p3_min},
    {.parameter = P4_MIN, .value_id = wire::value_kline_p4_min},
    {.parameter = W1_MAX, .value_id = wire::value_kline_w1_max},
    {.parameter = W2_MAX, .value_id = wire::value_kline_w2_max},
    {.parameter = W3_MAX, .value_id = wire::value_kline_w3_max},
    {.parameter = W4_MIN, .value_id = wire::value_kline_w4_min},
    {.parameter = TIDLE, .value_id = wire::value_kline_tidle},
    {.parameter = TINIL, .value_id = wire::value_kline_tinil},
    {.parameter = TWUP, .value_id = wire::value_kline_twup},
    {.parameter = PARITY, .value_id = wire::value_kline_parity, .check = ValueCheck::list, .list = parity_values},
    {.parameter = DATA_BITS,
     .value_id = wire::value_kline_data_bits,
     .check = ValueCheck::list,
     .list = config_off_or_on},
    {.parameter = FIVE_BAUD_MOD,
     .value_id = wire::value_kline_five_baud_mode,
     .check = ValueCheck::list,
     .list = five_baud_modes},
    {.parameter = VZ_PULLUP_VALUE, .value_id = wire::value_pullup, .check = ValueCheck::list, .list = pullup_values},
};

// Reads the declared data length unchecked against the frame, so callers rely on `frame_fits`
// having passed first.
uint32_t data_length_of(const uint8_t* body)
{
    return get_u16(body + inbound_off_length);
}

// After `frame_fits`: the data are within the frame.
void log_received_bytes(const uint8_t* body)
{
    if (debug_log_on())
        log_text(hex_dump_text(body + inbound_off_data, data_length_of(body), data_length_of(body)));
}

// The frame must hold the data it declares and, unless the channel takes none, the checksum byte
// after them.
bool frame_fits(const uint8_t* body, uint32_t length, bool with_checksum, const wchar_t* protocol)
{
    // A body shorter than the fixed header cannot even be read for its length, so it is refused
    // before any field is read.
    if (body == nullptr || length < inbound_off_data) {
        log_line(L"!! Discarding %s message. Frame of %d bytes is too short", protocol, length);
        return false;
    }
    // Example: a declared length of 10 with a checksum needs inbound_off_data + 11 bytes; one byte
    // fewer discards the frame.
    const uint32_t needed = inbound_off_data + data_length_of(body) + (with_checksum ? 1 : 0);
    if (needed > length) {
        log_line(L"!! Discarding %s message. Data length %d runs past the frame of %d bytes", protocol,
                 data_length_of(body), length);
        return false;
    }
    return true;
}

// Runs the common message check with the channel's own ProtocolID and the given DataSize range.
void write_message_check(cPassThruChannel& channel, const cMsgRef& message, uint32_t min_size, uint32_t max_size)
{
    validate_pmsg(channel, cMsgSpec{.min_size = min_size, .max_size = max_size, .protocol_id = channel.protocol_id()},
                  message);
}

// The header rule, then the common check with the row's limits; the row's limits for what follows.
cIso14230Header check_iso14230_message(cPassThruChannel& channel, const cMsgRef& message, Iso14230Limits limits)
{
    // DataSize is clamped to the Data array so the header parser never reads past it; the header's
    // size range then drives the full check.
    const cIso14230Header header = parse_iso14230_header(
        channel, message.Data, std::min<uint32_t>(message.DataSize, PASSTHRU_MSG_DATA_SIZE), limits);
    write_message_check(channel, message, header.min_size, header.max_size);
    return header;
}

} // namespace

// Sniff mode is fixed for the channel's life by the VZ_SNIFF_MODE connect flag.
cISOSerial::cISOSerial(uint32_t protocol, cValdraAddress at, uint32_t flags)
    : cPassThruChannelNormal(protocol, at), sniff_mode_((flags & VZ_SNIFF_MODE) != 0)
{
}

cISOSerial::cISOSerial(uint32_t protocol, uint32_t flags)
    : cPassThruChannelNormal(protocol), sniff_mode_((flags & VZ_SNIFF_MODE) != 0)
{
}

// Unknown protocols count as not fixed, just like pin-selectable rows.
bool cISOSerial::fixed_pins() const
{
    const cProtocolRow* row = protocol_row(protocol_id_);
    return row != nullptr && !row->pin_selectable;
}

// With no pair nothing is opened here; a pin-selectable channel opens later once J1962_PINS is
// set, which is why `set_config` repeats the P2_MAX step.
void cISOSerial::connect(const cPinPair* pair)
{
    if (!iso_serial_baud_is_valid(baud_rate))
        throw j2534Error(device, ERR_INVALID_BAUDRATE) << wformat_of(L"Invalid baudrate %d", baud_rate);
    // Only the message text depends on fixed pins; the allowed mask is the same for both.
    if ((connect_flags & ~kline_connect_flags_allowed) != 0)
        throw j2534Error(device, ERR_INVALID_FLAGS)
            << (fixed_pins() ? L"VZ_SNIFF_MODE, ISO9141_K_LINE_ONLY and ISO9141_NO_CHECKSUM are the only valid "
                               L"ConnectFlags"
                             : L"ISO9141_K_LINE_ONLY and ISO9141_NO_CHECKSUM are the only valid ConnectFlags");
    if (pair == nullptr)
        return;
    open_with_pins(address, connect_flags, baud_rate, *pair);
    set_p2_max_after_open();
}

// Sets P2_MAX to 1 on a freshly opened device channel; on failure it switches the pins off, closes
// the device channel and, for pin-selectable channels, forgets the address and pins.
void cISOSerial::set_p2_max_after_open()
{
    try {
        set_config(SCONFIG{.Parameter = P2_MAX, .Value = 1});
    } catch (const std::exception&) {
        // No device channel may stay open with its pins on behind a channel that is not there: the
        // next connect would find the resource busy. A failing close raises its own error.
        const bool registered = !fixed_pins();
        // A failing pins-off is only logged so that the close still runs.
        try {
            pins_off(pins);
        } catch (const std::exception&) {
            log_line(L"   Switching the pins off after a failed P2_MAX failed too");
        }
        std::exception_ptr close_error;
        try {
            send_close_channel(*device, address);
        } catch (const std::exception&) {
            close_error = std::current_exception();
        }
        // Only pin-selectable channels give up their address here; fixed-pin channels keep theirs.
        if (registered) {
            unregister_address();
            pins = cPinPair{};
            address = no_device_channel_address;
        }
        // A close error takes precedence over the P2_MAX error; otherwise the original exception
        // is rethrown unchanged.
        if (close_error)
            std::rethrow_exception(close_error);
        throw;
    }
}

// The class's own timing parameter (W0_MIN or W5_MIN), a device value of 0 to 0xFFFF.
cConfigParameter cISOSerial::own_timing_row() const
{
    return {.parameter = own_timing_parameter(), .value_id = own_timing_value_id()};
}

void cISOSerial::get_config(SCONFIG& config)
{
    const cConfigParameter own = own_timing_row();
    get_config_of(kline_parameters, config, &own);
}

void cISOSerial::set_config(const SCONFIG& config)
{
    const cConfigParameter own = own_timing_row();
    // A non-null result means the table handled the parameter; DATA_BITS is also kept locally
    // because the checksum mask depends on it.
    if (set_config_of(kline_parameters, config, iso_serial_baud_is_valid, &own) != nullptr) {
        if (config.Parameter == DATA_BITS)
            data_bits.store(config.Value);
        return;
    }
    // A pin-selectable channel that got its pins now has a device channel to set up.
    if (config.Parameter == J1962_PINS)
        set_p2_max_after_open();
}

void cISOSerial::handle_inbound_data(const uint8_t* body, uint32_t length)
{
    uint32_t status = 0;
    // `status` is filled by the acceptance check, and its RX error bit may be set there in sniff
    // mode, before the frame is queued.
    if (accept_inbound_frame(body, length, status))
        queue_inbound_msg(*this, body, length, protocol_id_, status);
}

void cISOSerial::handle_indication(const uint8_t* indication, uint32_t length)
{
    // Serial indications are tried first, with message breaks only in sniff mode; whatever they do
    // not take goes to the common handler.
    if (!queue_serial_indication(*this, indication, length, /*knows_start=*/true, /*break_messages=*/sniff_mode_))
        handle_common_indication(*this, indication, length);
}

uint32_t cISOSerial::rx_status_mask() const
{
    return rx_error_bit;
}

uint32_t cISOSerial::filter_txflags_mask() const
{
    return 0;
}

bool cISOSerial::accept_by_checksum(const uint8_t* body, uint32_t& status, bool short_check_in_sniff) const
{
    if (without_checksum())
        return true;
    // The frame's count field; a count of 0 or 1 is refused, except in sniff mode when
    // `short_check_in_sniff` is false.
    const uint32_t received = get_u16(body + inbound_off_count);
    if (received <= 1 && (!sniff_mode_ || short_check_in_sniff)) {
        log_line(protocol_row(protocol_id_)->channel_class == ChannelClass::iso9141
                     ? L"!! Discarding ISO9141 message. Short Rx, only %02X bytes"
                     : L"!! Discarding ISO14230 message. Short Rx, only %d bytes",
                 received);
        return false;
    }
    const uint32_t data_length = data_length_of(body);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < data_length; ++i)
        sum += body[inbound_off_data + i];
    // The sum of the data bytes is cut to seven bits when data_bits is 1, else to eight. Example:
    // 0x68 + 0x6A + 0xF1 = 0x1C3, giving 0xC3 or 0x43.
    sum &= data_bits.load() == 1 ? 0x7F : 0xFF;
    // The checksum byte right after the data is inside the body because `frame_fits` counted it.
    const uint8_t checksum = body[inbound_off_data + data_length];
    if (sum == checksum)
        return true;
    // In sniff mode a mismatch is kept and flagged rather than dropped.
    if (sniff_mode_) {
        status |= rx_error_bit;
        return true;
    }
    log_line(L"!! Discarding %s message. Last Msg Byte %02X != calculated CS %02X", protocol_text(),
             static_cast<unsigned>(checksum), sum);
    return false;
}

// On entry NumOfBytes is the capacity of BytePtr; on exit it is the number of keyword bytes
// written.
void cISOSerial::five_baud_init(uint8_t target_address, SBYTE_ARRAY& key_bytes)
{
    cReply reply;
    const cFiveBaudAnswer answer =
        send_five_baud_init(*device, address, target_address, "Waiting for 5 Baud Init response", reply);
    require_five_baud_status(*device, reply);
    const uint32_t wanted = key_bytes.NumOfBytes;
    // `answer.count` is the number of bytes received: under four is an error. Three still hands
    // back the one keyword byte when there is room, else NumOfBytes stays as it was.
    switch (answer.count) {
    case 0:
        key_bytes.NumOfBytes = 0;
        throw j2534Error(device, ERR_FAILED) << L"Couldn't transmit address (network fault?)";
    case 1:
        key_bytes.NumOfBytes = 0;
        throw j2534Error(device, ERR_FAILED) << L"Sent 5 baud init, got no response";
    case 2:
        key_bytes.NumOfBytes = 0;
        throw j2534Error(device, ERR_FAILED)
            << wformat_of(L"Got sync byte '0x%02x' but no keyword", static_cast<unsigned>(answer.sync()));
    case 3:
        log_line(L"   Got sync byte '0x%02x'", static_cast<unsigned>(answer.sync()));
        log_line(L"   Got only one byte of the keyword '0x%02x'", static_cast<unsigned>(answer.key1()));
        if (wanted >= 1 && key_bytes.BytePtr != nullptr) {
            key_bytes.NumOfBytes = 1;
            key_bytes.BytePtr[0] = answer.key1();
        }
        throw j2534Error(device, ERR_FAILED) << L"Only got 1 byte of the keyword";
    default:
        break;
    }
    log_line(L"   Got sync byte '0x%02x'", static_cast<unsigned>(answer.sync()));
    log_line(L"   Got both bytes of the keyword '%02x %02x'", static_cast<unsigned>(answer.key1()),
             static_cast<unsigned>(answer.key2()));
    // At most two keyword bytes are copied, bounded by the caller's capacity; extra bytes are only
    // logged.
    if (key_bytes.BytePtr != nullptr && wanted >= 1) {
        key_bytes.NumOfBytes = std::min<uint32_t>(wanted, 2);
        key_bytes.BytePtr[0] = answer.key1();
        if (wanted >= 2)
            key_bytes.BytePtr[1] = answer.key2();
    }
    if (answer.count == 5)
        log_line(L"   Got additional byte '%02x'", static_cast<unsigned>(answer.bytes[4]));
    if (answer.count >= 6)
        log_line(L"   Got additional bytes '%02x %02x'", static_cast<unsigned>(answer.bytes[4]),
                 static_cast<unsigned>(answer.bytes[5]));
    if (answer.count > 6)
        log_line(L"   More than expected bytes (%d)", answer.count - 6);
    // A nonzero device status throws even though the keyword bytes were already written to the
    // caller.
    if (answer.status != 0)
        throw j2534Error(device, ERR_FAILED)
            << wformat_of(L"Failed (%s) despite getting both KeyBytes", DeviceStatus{answer.status});
}

void cISOSerial::fast_init(const PASSTHRU_MSG* start, PASSTHRU_MSG* response)
{
    // The start message is checked by the concrete class's write rule before anything is sent.
    if (start != nullptr)
        valdra_validate_pmsg_for_write(*start);
    // DataSize is cut to 16 bits for the request, and the bytes sent are further bounded by the
    // Data array.
    const uint16_t start_size = start != nullptr ? static_cast<uint16_t>(start->DataSize) : 0;
    const wire::cFastInitRequest request{
        .response_wanted = response != nullptr ? 1u : 0u,
        .wake_pattern = start != nullptr ? fast_init_wake_pattern : 0,
        .start_size = start_size,
        .start = start != nullptr
                     ? std::span<const uint8_t>(start->Data, std::min<uint32_t>(start_size, PASSTHRU_MSG_DATA_SIZE))
                     : std::span<const uint8_t>()};
    const cCommand command{.destination = address,
                           .command = wire::cIoctl,
                           .wait_label = "Waiting for Fast Init response",
                           .reply_capacity = fast_init_reply_capacity};
    cReply reply;
    transact(*device, command, {cWireBodyBuffer<wire::cFastInitRequest::head_size + PASSTHRU_MSG_DATA_SIZE>(request)},
             reply);
    require_success(*device, reply);
    if (response == nullptr)
        return;
    // A reply no longer than the payload offset gives an empty body, which `frame_fits` then
    // refuses.
    const uint8_t* body = reply.bytes + wire::off_payload;
    const uint32_t body_length = reply.length > wire::off_payload ? reply.length - wire::off_payload : 0;
    uint32_t status = 0;
    // The response goes through the same acceptance checks as received frames, so sniff mode and
    // the checksum rules apply to it too.
    if (!accept_inbound_frame(body, body_length, status))
        throw j2534Error(device, ERR_FAILED) << L"ISO14230 response required. Got a frame, but it was dropped as invalid";
    const uint32_t data_length = data_length_of(body);
    response->ProtocolID = protocol_id_;
    response->RxStatus = 0;
    response->Timestamp = get_u32(body + inbound_off_time);
    // ExtraDataIndex keeps the full declared length while DataSize is clamped to the Data array.
    response->ExtraDataIndex = data_length;
    response->DataSize = std::min<uint32_t>(data_length, PASSTHRU_MSG_DATA_SIZE);
    std::copy_n(body + inbound_off_data, response->DataSize, response->Data);
}

// The virtual base is built here by the most-derived class; with a pair, `connect` opens the
// device channel at once.
cISO9141::cISO9141(cPassThruDevice* owner, uint32_t id, uint32_t protocol, uint32_t flags, uint32_t baud,
                   cValdraAddress at, cPinPair pair)
    : cPassThruChannel(owner, id, flags, baud, pair), cISOSerial(protocol, at, flags)
{
    connect(&pair);
}

// Without pins only baud and flags are checked; the device channel opens later.
cISO9141::cISO9141(cPassThruDevice* owner, uint32_t id, uint32_t protocol, uint32_t flags, uint32_t baud)
    : cPassThruChannel(owner, id, flags, baud), cISOSerial(protocol, flags)
{
    connect(nullptr);
}

bool cISO9141::accept_inbound_frame(const uint8_t* body, uint32_t length, uint32_t& status)
{
    if (!frame_fits(body, length, !without_checksum(), L"ISO9141"))
        return false;
    status = get_u32(body + inbound_off_status);
    // Device-reported receive errors are dropped unless in sniff mode, where they pass on with the
    // bit kept.
    if ((status & rx_error_bit) != 0 && !sniff_mode()) {
        log_line(L"!! Discarding ISO9141 message with RX error, Size = %lu", data_length_of(body));
        log_received_bytes(body);
        return false;
    }
    // Short frames are refused even in sniff mode by passing false here.
    return accept_by_checksum(body, status, /*short_check_in_sniff=*/false);
}

void cISO9141::validate_msg_filter(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern)
{
    validate_filter_msgs(*this, mask, pattern, FilterCheckForm::with_no_effect_note);
}

void cISO9141::valdra_validate_pmsg_for_write(const cMsgRef& message)
{
    write_message_check(*this, message, 1, write_max);
}

void cISO9141::valdra_validate_pmsg_for_periodic(const PASSTHRU_MSG& message)
{
    write_message_check(*this, message, 1, periodic_max);
}

void cISO9141::valdra_validate_pmsgsetup_for_repeat(const REPEAT_MSG_SETUP& setup)
{
    // RepeatMsgData holds the message at index 0, the mask at 1 and the pattern at 2; each must be
    // 1 to 12 bytes, and the mask must match the pattern.
    const PASSTHRU_MSG& mask = setup.RepeatMsgData[1];
    const PASSTHRU_MSG& pattern = setup.RepeatMsgData[2];
    write_message_check(*this, setup.RepeatMsgData[0], 1, periodic_max);
    write_message_check(*this, pattern, 1, periodic_max);
    write_message_check(*this, mask, 1, periodic_max);
    require_matching_mask(*this, mask, pattern);
}

cISO14230::cISO14230(cPassThruDevice* owner, uint32_t id, uint32_t protocol, uint32_t flags, uint32_t baud,
                     cValdraAddress at, cPinPair pair)
    : cPassThruChannel(owner, id, flags, baud, pair), cISOSerial(protocol, at, flags)
{
    connect(&pair);
}

cISO14230::cISO14230(cPassThruDevice* owner, uint32_t id, uint32_t protocol, uint32_t flags, uint32_t baud)
    : cPassThruChannel(owner, id, flags, baud), cISOSerial(protocol, flags)
{
    connect(nullptr);
}

bool cISO14230::accept_inbound_frame(const uint8_t* body, uint32_t length, uint32_t& status)
{
    if (!frame_fits(body, length, !without_checksum(), L"ISO14230"))
        return false;
    status = get_u32(body + inbound_off_status);
    const uint32_t data_length = data_length_of(body);
    if ((status & rx_error_bit) != 0 && !sniff_mode()) {
        log_line(L"!! Discarding ISO14230 message with RX error, Size = %lu", data_length);
        log_received_bytes(body);
        return false;
    }
    cIso14230Header header;
    try {
        // Received frames are held to the transmit limits of the header rule.
        header = parse_iso14230_header(*this, body + inbound_off_data, data_length, Iso14230Limits::transmit);
    } catch (const valdraErrorBase& error) {
        // On the reader thread an escaping error would end the thread.
        log_line(L"!! ISO14230: %s", error.frozen_text());
        return false;
    }
    // In sniff mode any size the header allows to be parsed is kept.
    if (!sniff_mode() && (data_length < header.min_size || data_length > header.max_size)) {
        log_line(L"!! Discarding ISO14230 message. Size was %d must be between %d and %d", data_length,
                 header.min_size, header.max_size);
        return false;
    }
    // True here makes the short-frame check apply in sniff mode too, unlike ISO 9141.
    return accept_by_checksum(body, status, /*short_check_in_sniff=*/true);
}

void cISO14230::validate_msg_filter(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern)
{
    validate_filter_msgs(*this, mask, pattern, FilterCheckForm::plain);
}

void cISO14230::valdra_validate_pmsg_for_write(const cMsgRef& message)
{
    check_iso14230_message(*this, message, Iso14230Limits::transmit);
}

void cISO14230::valdra_validate_pmsg_for_periodic(const PASSTHRU_MSG& message)
{
    check_iso14230_message(*this, message, Iso14230Limits::periodic);
}

void cISO14230::valdra_validate_pmsgsetup_for_repeat(const REPEAT_MSG_SETUP& setup)
{
    // The repeated message's header sets the size range that its pattern and mask must also meet.
    const cIso14230Header header = check_iso14230_message(*this, setup.RepeatMsgData[0], Iso14230Limits::periodic);
    const PASSTHRU_MSG& mask = setup.RepeatMsgData[1];
    const PASSTHRU_MSG& pattern = setup.RepeatMsgData[2];
    write_message_check(*this, pattern, header.min_size, header.max_size);
    write_message_check(*this, mask, header.min_size, header.max_size);
    require_matching_mask(*this, mask, pattern);
}
