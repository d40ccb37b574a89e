/*
 * Runs a UART echo-byte channel. The constructor checks the connect baud and flags. Five-baud
 * start-up opens a pass-all filter, sends the address, hands the key bytes to the caller and
 * answers the control unit's blocks, then removes the filter whether start-up succeeded or failed.
 * Writes must be 4 to 256 bytes long, and periodic and repeat messages are refused. Configuration
 * is served from the `ueb_parameters` table. Received data whose status carries the RX error bit
 * is dropped unless sniff mode is on; everything else goes through the common receive path, as do
 * indications the serial rules do not take.
 */
#include "passthru/channels/uart_echo_byte_channel.h"

#include <algorithm>
#include <exception>

#include "passthru/channels/channel_config.h"
#include "passthru/channels/config_parameters.h"
#include "passthru/channels/five_baud_request.h"
#include "passthru/channels/receive_path.h"
#include "passthru/channels/serial_rules.h"
#include "passthru/channels/transmit_engine.h"
#include "passthru/common/debug_log.h"
#include "passthru/common/device_names.h"
#include "passthru/common/errors.h"
#include "passthru/common/format.h"
#include "passthru/common/record_texts.h"
#include "passthru/device/device.h"
#include "passthru/device/transaction.h"

namespace {

// This inbound status bit marks a frame received with an error. `rx_status_mask` also reports it.
constexpr uint32_t rx_error_bit = 0x40000000;
// These are the bounds `valdra_validate_pmsg_for_write` applies to DataSize.
constexpr uint32_t write_min = 4;
constexpr uint32_t write_max = 256;
// This mask clears the top bit of each key byte before the application gets it.
constexpr uint8_t parity_bit_cleared = 0x7F;
// These two bytes both build the acknowledge block and recognise the control unit's own
// acknowledge.
constexpr uint8_t block_end = 0x03;
constexpr uint8_t acknowledge_title = 0x09;

// LOOPBACK takes any value here: a non-zero one switches it on.
constexpr cConfigParameter ueb_parameters[] = {
    data_rate_parameter,
    {.parameter = LOOPBACK, .store = ValueStore::loopback, .check = ValueCheck::any},
    {.parameter = UEB_T0_MIN, .value_id = wire::value_ueb_t0_min},
    {.parameter = UEB_T1_MAX, .value_id = wire::value_ueb_t1_max},
    {.parameter = UEB_T2_MAX, .value_id = wire::value_ueb_t2_max},
    {.parameter = UEB_T3_MAX, .value_id = wire::value_ueb_t3_max},
    {.parameter = UEB_T4_MIN, .value_id = wire::value_ueb_t4_min},
    {.parameter = UEB_T5_MAX, .value_id = wire::value_ueb_t5_max},
    {.parameter = UEB_T6_MAX, .value_id = wire::value_ueb_t6_max},
    {.parameter = UEB_T7_MIN, .value_id = wire::value_ueb_t7_min},
    {.parameter = UEB_T7_MAX, .value_id = wire::value_ueb_t7_max},
    {.parameter = UEB_T9_MIN, .value_id = wire::value_ueb_t9_min},
};

// Used as both mask and pattern, a zero first byte with a zero mask lets every message through:
// any byte ANDed with 0 equals the pattern 0.
PASSTHRU_MSG one_byte_filter_msg()
{
    PASSTHRU_MSG message{};
    message.ProtocolID = UART_ECHO_BYTE_PS;
    message.DataSize = 1;
    return message;
}

// Every acknowledge failure ends in this one error text.
[[noreturn]] void response_not_correct(cPassThruDevice* device)
{
    throw j2534Error(device, ERR_FAILED) << L"Failed - response from ECU not correct";
}

// The key bytes as the application gets them; the texts of the counts that fail.
void take_key_bytes(cPassThruDevice* device, uint8_t target, const cFiveBaudAnswer& answer, SBYTE_ARRAY& key_bytes)
{
    // `answer.count` is the number of bytes received after the address. Counts 0 to 3 fail with
    // their own text; for example, 2 means the sync byte came but no keyword followed.
    switch (answer.count) {
    case 0:
        key_bytes.NumOfBytes = 0;
        throw j2534Error(device, ERR_FAILED) << L"Couldn't transmit address (network fault?)";
    case 1:
        key_bytes.NumOfBytes = 0;
        throw j2534Error(device, ERR_FAILED)
            << wformat_of(L"Sent 5 baud init (0x%02x), got no response", static_cast<unsigned>(target));
    case 2:
        key_bytes.NumOfBytes = 0;
        throw j2534Error(device, ERR_FAILED)
            << wformat_of(L"Got sync byte '0x%02x' but no keyword", static_cast<unsigned>(answer.sync()));
    case 3:
        log_line(L"   Got sync byte '0x%02x'", static_cast<unsigned>(answer.sync()));
        log_line(L"   Got only one byte of the keyword '0x%02x'", static_cast<unsigned>(answer.key1()));
        // With a single keyword byte, that byte still reaches a caller who has room, raw with its
        // parity bit, before the error is raised.
        if (key_bytes.NumOfBytes != 0 && key_bytes.BytePtr != nullptr) {
            key_bytes.NumOfBytes = 1;
            key_bytes.BytePtr[0] = answer.key1();
        }
        throw j2534Error(device, ERR_FAILED) << L"Only got 1 byte of the keyword";
    default:
        break;
    }
    log_line(L"   Got sync byte '0x%02x'", static_cast<unsigned>(answer.sync()));
    log_line(L"   Got both bytes of the keyword (includes parity bit) '%02x %02x'", static_cast<unsigned>(answer.key1()),
             static_cast<unsigned>(answer.key2()));
    // At most two bytes are copied, parity cleared. A caller asking for 1 gets only key1; one
    // asking for 5 is told 2. A zero count or a null pointer leaves the array untouched.
    const uint32_t wanted = key_bytes.NumOfBytes;
    if (wanted >= 1 && key_bytes.BytePtr != nullptr) {
        key_bytes.NumOfBytes = std::min<uint32_t>(wanted, 2);
        key_bytes.BytePtr[0] = answer.key1() & parity_bit_cleared;
        if (wanted >= 2)
            key_bytes.BytePtr[1] = answer.key2() & parity_bit_cleared;
    }
    // Counts above 5 also log the sixth byte, `bytes[5]`.
    if (answer.count == 4)
        log_line(L"   missing inverted keyword");
    else if (answer.count == 5)
        log_line(L"   Got inverted keyword '%02x'", static_cast<unsigned>(answer.bytes[4]));
    else
        log_line(L"   Got inverted keyword '%02x and extra byte %02x'", static_cast<unsigned>(answer.bytes[4]),
                 static_cast<unsigned>(answer.bytes[5]));
    // A failing status raises only after the key bytes were written, so the caller's array already
    // holds them.
    if (answer.status != 0)
        throw j2534Error(device, ERR_FAILED)
            << wformat_of(L"Failed (%s) despite getting both KeyBytes", DeviceStatus{answer.status});
}

} // namespace

// Only ISO9141_NO_CHECKSUM and VZ_SNIFF_MODE may be set; any other connect bit raises
// ERR_INVALID_FLAGS.
cUartEchoByte::cUartEchoByte(cPassThruDevice* owner, uint32_t id, uint32_t protocol, uint32_t flags, uint32_t baud)
    : cPassThruChannel(owner, id, flags, baud), cPassThruChannelNormal(protocol)
{
    if (!ueb_baud_is_valid(baud_rate))
        throw j2534Error(device, ERR_INVALID_BAUDRATE) << wformat_of(L"Invalid baudrate %d", baud_rate);
    if ((connect_flags & ~static_cast<uint32_t>(ISO9141_NO_CHECKSUM | VZ_SNIFF_MODE)) != 0)
        throw j2534Error(device, ERR_INVALID_FLAGS) << L"No ConnectFlags are valid here";
    if ((connect_flags & ISO9141_NO_CHECKSUM) != 0)
        log_line(L"   CHECKSUM_DISABLED is not used(has no affect), but is allowed");
}

void cUartEchoByte::five_baud_init(uint8_t target_address, SBYTE_ARRAY& key_bytes)
{
    // Every received message passes while the start-up exchange runs.
    const PASSTHRU_MSG everything = one_byte_filter_msg();
    uint32_t filter_id = 0;
    // The filter goes on before the address is sent, so the blocks that answer it are queued and
    // not dropped.
    start_msg_filter(everything, PASS_FILTER, everything, filter_id);
    cReply reply;
    const cFiveBaudAnswer answer =
        send_five_baud_init(*device, address, target_address, "Waiting for 5 baud response", reply);
    try {
        require_five_baud_status(*device, reply);
        take_key_bytes(device, target_address, answer, key_bytes);
        acknowledge_blocks();
    } catch (const std::exception&) {
        // A failed removal is only logged, so the start-up's own error is the one that propagates.
        try {
            stop_msg_filter(filter_id);
        } catch (const std::exception&) {
            log_line(L"   Removing the start-up filter failed too");
        }
        throw;
    }
    stop_msg_filter(filter_id);
}

// Answers received blocks until the control unit sends its acknowledge or `acknowledge_passes`
// counted blocks have passed. Each wait lasts `block_wait_ms`.
void cUartEchoByte::acknowledge_blocks()
{
    PASSTHRU_MSG received;
    uint32_t passes = 0;
    while (passes < acknowledge_passes) {
        try {
            if (messageBuf.data_obtain(&received, 1, block_wait_ms) == 0)
                response_not_correct(device);
            // The echo of our own acknowledge (LOOPBACK on) is no block of the control unit.
            if ((received.RxStatus & TX_MSG_TYPE) != 0)
                continue;
            // Only blocks of the control unit count; echoes skipped above do not use up a pass.
            ++passes;
            if (debug_log_on())
                log_text(msg_text(received, L"UEB ECU Rsp", 0, /*transmit=*/false));
            // A block under 3 bytes uses up a pass but gets no acknowledge.
            if (received.DataSize < 3) {
                log_line(L"   Response Msg to small, Size = %d", received.DataSize);
                continue;
            }
            // The control unit's acknowledge is recognised by its first and third bytes, and it
            // ends the exchange.
            if (received.Data[0] == block_end && received.Data[2] == acknowledge_title)
                return;
            PASSTHRU_MSG acknowledge{};
            acknowledge.ProtocolID = UART_ECHO_BYTE_PS;
            acknowledge.DataSize = 4;
            acknowledge.Data[0] = block_end;
            // This carries the block's counter plus one, wrapping in the byte: 0x05 gives 0x06,
            // and 0xFF gives 0x00.
            acknowledge.Data[1] = static_cast<uint8_t>(received.Data[1] + 1);
            acknowledge.Data[2] = acknowledge_title;
            acknowledge.Data[3] = block_end;
            uint32_t sent = 0;
            // The acknowledge goes through the normal transmit engine, so the protocol check and
            // the loopback record apply to it as well.
            valdra_outbound(1, *this, &acknowledge, &sent, acknowledge_timeout_ms);
            if (sent != 1)
                response_not_correct(device);
        } catch (const valdraErrorBase& error) {
            // The caller sees the one failure text; a lost device must still be known as lost.
            if (error.disconnect != 0 && device != nullptr)
                device->state.connection_broken();
            response_not_correct(device);
        }
    }
    // Five blocks without the control unit's acknowledge still count as a start.
    log_line(L"   No acknowledge from the ECU after %d blocks", acknowledge_passes);
}

// This channel's filter check also logs pattern bits that the mask clears.
void cUartEchoByte::validate_msg_filter(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern)
{
    validate_filter_msgs(*this, mask, pattern, FilterCheckForm::with_no_effect_note);
}

// The message must be 4 to 256 bytes long and carry this channel's ProtocolID.
void cUartEchoByte::valdra_validate_pmsg_for_write(const cMsgRef& message)
{
    validate_pmsg(*this, cMsgSpec{.min_size = write_min, .max_size = write_max, .protocol_id = protocol_id_}, message);
}

void cUartEchoByte::valdra_validate_pmsg_for_periodic(const PASSTHRU_MSG&)
{
    throw j2534Error(device, ERR_NOT_SUPPORTED) << L"PassThruStartPeriodics not supported for Uart Echo Byte.";
}

void cUartEchoByte::valdra_validate_pmsgsetup_for_repeat(const REPEAT_MSG_SETUP&)
{
    throw j2534Error(device, ERR_NOT_SUPPORTED) << L"This IoctlID is only implemented for Honda DiagH, ISO9141 and ISO14230";
}

void cUartEchoByte::get_config(SCONFIG& config)
{
    get_config_of(ueb_parameters, config);
}

void cUartEchoByte::set_config(const SCONFIG& config)
{
    // DATA_RATE values are checked with the same range the constructor applies.
    set_config_of(ueb_parameters, config, ueb_baud_is_valid);
}

void cUartEchoByte::handle_inbound_data(const uint8_t* body, uint32_t length)
{
    // In sniff mode, and for a body too short to hold its data offset, nothing is dropped here.
    if (body != nullptr && length >= inbound_off_data && !sniff_mode()) {
        const uint32_t status = wire::get_u32(body + inbound_off_status);
        if ((status & rx_error_bit) != 0) {
            // The dump is clipped to the bytes actually present: a length field of 40 with only 20
            // bytes after the header dumps 20.
            const uint32_t data_length = wire::get_u16(body + inbound_off_length);
            log_line(L"!! Discarding UEB message with RX error, Size = %lu", data_length);
            if (debug_log_on())
                log_text(hex_dump_text(body + inbound_off_data, std::min(data_length, length - inbound_off_data),
                                       std::min(data_length, length - inbound_off_data)));
            return;
        }
    }
    queue_inbound_msg(*this, body, length, protocol_id_);
}

void cUartEchoByte::handle_indication(const uint8_t* indication, uint32_t length)
{
    // RX_BREAK messages are queued only in sniff mode; outside it the serial rules take a break
    // silently.
    if (!queue_serial_indication(*this, indication, length, /*knows_start=*/true, /*break_messages=*/sniff_mode()))
        handle_common_indication(*this, indication, length);
}

uint32_t cUartEchoByte::rx_status_mask() const
{
    return rx_error_bit;
}

// A zero mask means filters on this channel carry no TxFlags to the device.
uint32_t cUartEchoByte::filter_txflags_mask() const
{
    return 0;
}
