/*
 * Builds J2534 messages for a channel's receive queue from the device's inbound data and event
 * reports. queue_body does the work for all three queue_ entry points: it checks a body against
 * its declared length, masks the status with the channel's RxStatus mask and, for an echo, moves
 * the status word into TxFlags. Transmit-done and periodic-done reports pass through
 * handle_common_indication to tx_done and periodic_done, which find the sent message (a loopback
 * record or a periodic entry) and push a confirmation for ISO 15765 protocols and an echo when
 * loopback is on.
 */
#include "passthru/channels/receive_path.h"

#include <algorithm>
#include <cstddef>

#include "passthru/channels/channel_normal.h"
#include "passthru/channels/transmit_engine.h"
#include "passthru/common/debug_log.h"
#include "passthru/device/protocol_table.h"
#include "passthru/protocol/wire_protocol.h"

namespace {

using wire::get_u16;
using wire::get_u32;

// The RxStatus bits that confirmations and echoes copy from the sent message's TxFlags; no other
// TxFlags bit reaches RxStatus.
constexpr uint32_t confirmation_bits = ISO15765_ADDR_TYPE | CAN_29BIT_ID;

void queue_body(cPassThruChannel& channel, const uint8_t* body, uint32_t length, uint32_t protocol_id, bool echo,
                const uint32_t* status_override = nullptr)
{
    // The body must reach the data offset before its header fields are read; this also keeps
    // length - inbound_off_data below from wrapping.
    if (body == nullptr || length < inbound_off_data) {
        log_line(L"   Inbound data of %d bytes is too short; dropped", length);
        return;
    }
    const uint32_t status = status_override != nullptr ? *status_override : get_u32(body + inbound_off_status);
    const uint32_t data_length = get_u16(body + inbound_off_length);
    // The declared length is checked against the bytes that actually follow the header, e.g. 8
    // bytes after the header with 10 declared is dropped.
    if (data_length > length - inbound_off_data) {
        log_line(L"   Inbound data declares %d data bytes but carries %d; dropped", data_length,
                 length - inbound_off_data);
        return;
    }
    PASSTHRU_MSG header;
    header.ProtocolID = protocol_id;
    // Only the status bits this channel class reports pass the mask.
    header.RxStatus = status & channel.rx_status_mask();
    header.TxFlags = 0;
    // For an echo the status word holds the sent message's TxFlags, so it goes to TxFlags whole,
    // and TX_MSG_TYPE marks the message as sent.
    if (echo) {
        header.RxStatus |= TX_MSG_TYPE;
        header.TxFlags = status;
    }
    header.Timestamp = get_u32(body + inbound_off_time);
    header.DataSize = data_length;
    // ExtraDataIndex keeps the declared length even when DataSize is cut below: 5000 declared
    // gives DataSize PASSTHRU_MSG_DATA_SIZE and ExtraDataIndex 5000.
    header.ExtraDataIndex = data_length;
    if (data_length > PASSTHRU_MSG_DATA_SIZE) {
        log_line(L"   Error DataSize to big %d (max %d)", data_length, PASSTHRU_MSG_DATA_SIZE);
        header.DataSize = PASSTHRU_MSG_DATA_SIZE;
    }
    channel.messageBuf.msg_push(header, body + inbound_off_data);
}

void tx_done(cPassThruChannel& channel, const uint8_t* indication, uint32_t time_stamp)
{
    const uint16_t tid = get_u16(indication + wire::off_maj_tid);
    const uint16_t index = get_u16(indication + wire::off_min_tid);
    cLoopbackRecord record;
    // Without a matching record there is nothing to confirm or echo.
    if (!take_loopback_record(channel, tid, index, record))
        return;
    // The confirmation is pushed before the echo.
    if (is_iso15765_protocol(record.message.ProtocolID))
        push_tx_confirmation(channel, record.message, time_stamp);
    if (channel.loopback.load() != 0)
        push_tx_echo(channel, record.message, time_stamp);
}

void periodic_done(cPassThruChannel& channel, const uint8_t* indication, uint32_t length, uint32_t time_stamp)
{
    PASSTHRU_MSG message;
    // The indication itself identifies the periodic entry; an unknown one is dropped.
    if (!channel.find_periodic_by_entry(indication, length, message))
        return;
    // Only ISO 15765 messages are confirmed: a raw CAN periodic of a mixed channel is not.
    if (is_iso15765_protocol(message.ProtocolID))
        push_tx_confirmation(channel, message, time_stamp);
    if (channel.loopback.load() != 0)
        push_tx_echo(channel, message, time_stamp);
}

} // namespace

void queue_inbound_msg(cPassThruChannel& channel, const uint8_t* body, uint32_t length, uint32_t protocol_id)
{
    queue_body(channel, body, length, protocol_id, /*echo=*/false);
}

void queue_inbound_msg(cPassThruChannel& channel, const uint8_t* body, uint32_t length, uint32_t protocol_id,
                       uint32_t status)
{
    queue_body(channel, body, length, protocol_id, /*echo=*/false, &status);
}

void queue_tx_echo(cPassThruChannel& channel, const uint8_t* body, uint32_t length, uint32_t protocol_id)
{
    queue_body(channel, body, length, protocol_id, /*echo=*/true);
}

bool take_loopback_record(cPassThruChannel& channel, uint16_t tid, uint16_t index, cLoopbackRecord& record)
{
    // A record holding no data bytes: its head plus the message fields before Data.
    constexpr uint32_t smallest = loopback_record_head + offsetof(PASSTHRU_MSG, Data);
    for (;;) {
        // Test and take in one step: the API thread may remove its newest records meanwhile.
        const uint32_t taken = channel.loopbackBuf.try_take(&record, sizeof record);
        if (taken == 0) {
            log_line(L"loopbackBuf is now empty, how did that happen??");
            return false;
        }
        // A record too short to hold a message header is skipped.
        if (taken < smallest)
            continue;
        // DataSize is clamped to the bytes actually taken, e.g. smallest + 6 taken with DataSize
        // 10 gives 6.
        record.message.DataSize = std::min<uint32_t>(record.message.DataSize, taken - smallest);
        if (record.tid == tid && record.index == index)
            return true;
        // A mismatching record is dropped and the loop takes the next one.
        log_line(L"loopbackBuf head t=%d:%d didn't match wire t=%d:%d", record.tid, record.index, tid, index);
    }
}

void push_tx_confirmation(cPassThruChannel& channel, const PASSTHRU_MSG& message, uint32_t time_stamp)
{
    // Zero-initialised, so bytes past the copied identifier are zero.
    PASSTHRU_MSG confirmation{};
    confirmation.ProtocolID = message.ProtocolID;
    confirmation.RxStatus = TX_INDICATION | TX_MSG_TYPE | (message.TxFlags & confirmation_bits);
    confirmation.TxFlags = message.TxFlags;
    confirmation.Timestamp = time_stamp;
    // The confirmation carries the 4-byte CAN identifier, plus the extended-address byte when
    // ISO15765_ADDR_TYPE is set.
    confirmation.DataSize = (message.TxFlags & ISO15765_ADDR_TYPE) != 0 ? 5 : 4;
    confirmation.ExtraDataIndex = 0;
    // The copy stops at the message's own DataSize when the message is shorter than the
    // identifier.
    std::copy_n(message.Data, std::min(confirmation.DataSize, message.DataSize), confirmation.Data);
    channel.messageBuf.msg_push(confirmation, confirmation.Data);
}

void push_tx_echo(cPassThruChannel& channel, PASSTHRU_MSG& message, uint32_t time_stamp)
{
    // RxStatus is replaced whole; unlike the confirmation it has no TX_INDICATION.
    message.RxStatus = TX_MSG_TYPE | (message.TxFlags & confirmation_bits);
    message.Timestamp = time_stamp;
    message.ExtraDataIndex = message.DataSize;
    channel.messageBuf.msg_push(message);
}

void handle_common_indication(cPassThruChannel& channel, const uint8_t* indication, uint32_t length)
{
    // A report too short to hold its code is ignored.
    if (indication == nullptr || length < wire::off_indication_code + 4)
        return;
    const int32_t code = static_cast<int32_t>(get_u32(indication + wire::off_indication_code));
    // The timestamp is optional: 0 when the report ends before it.
    const uint32_t time_stamp = length >= wire::off_indication_time + 4 ? get_u32(indication + wire::off_indication_time) : 0;
    switch (code) {
    case wire::iMsgTxDone:
        return tx_done(channel, indication, time_stamp);
    case wire::iMsgTxDonePeriodic:
        return periodic_done(channel, indication, length, time_stamp);
    // Both loss reports set the same overflow flag.
    case wire::iMsgRxMsgLost:
        log_line(L"!! Firmware sent iMsgRxMsgLost indicating it lost a message due to resource issues");
        channel.rx_overflow.store(1);
        return;
    case wire::iMsgRxQueueOvflw:
        log_line(L"!! Firmware sent an iMsgRxQueueOvflw indicating that it lost a message");
        channel.rx_overflow.store(1);
        return;
    // Other codes are left to the channel classes that handle them.
    default:
        return;
    }
}

void cPassThruChannelNormal::handle_inbound_data(const uint8_t* body, uint32_t length)
{
    // The status comes from the body and the ProtocolID from the channel.
    queue_inbound_msg(*this, body, length, protocol_id_);
}

void cPassThruChannelNormal::handle_indication(const uint8_t* indication, uint32_t length)
{
    handle_common_indication(*this, indication, length);
}
