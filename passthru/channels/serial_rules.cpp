/*
 * Shared rules for serial channels: the baud range, the checks on filter mask and pattern
 * messages, and status-only messages from start and break reports. validate_filter_msgs checks the
 * pattern and then the mask against one 1-to-12-byte spec for the channel's protocol, then
 * requires equal DataSize and TxFlags, and can log a pattern with bits its mask clears.
 * queue_serial_indication returns whether it consumed a report, so the caller can handle the rest.
 */
#include "passthru/channels/serial_rules.h"

#include <algorithm>

#include "passthru/channels/channel_config.h"
#include "passthru/common/debug_log.h"
#include "passthru/common/errors.h"
#include "passthru/common/format.h"
#include "passthru/device/channel_base.h"
#include "passthru/protocol/wire_protocol.h"

namespace {

// The range is inclusive: 10400 passes, 4 fails.
constexpr uint32_t lowest_serial_baud = 5;
constexpr uint32_t highest_serial_baud = 500000;
constexpr uint32_t filter_size_max = 12;

void note_filter_without_effect(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern)
{
    // Diagnostic only, so nothing is scanned while the log is off.
    if (!debug_log_on())
        return;
    // The scan stays inside the Data buffer whatever DataSize claims.
    const uint32_t size = std::min<uint32_t>(pattern.DataSize, PASSTHRU_MSG_DATA_SIZE);
    for (uint32_t i = 0; i < size; ++i) {
        // Only the first byte whose pattern has a bit the mask clears is logged, e.g. pattern 0x81
        // with mask 0x0F.
        if ((pattern.Data[i] & mask.Data[i]) != pattern.Data[i]) {
            log_line(L"   Filter has no effect, Byte index %d, pattern bit set 0x%x while Mask bit clear 0x%x", i,
                     static_cast<unsigned>(pattern.Data[i]), static_cast<unsigned>(mask.Data[i]));
            return;
        }
    }
}

} // namespace

bool serial_baud_is_valid(uint32_t rate)
{
    return rate >= lowest_serial_baud && rate <= highest_serial_baud;
}

void require_matching_mask(cPassThruChannel& channel, const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern)
{
    // Mask and pattern apply byte for byte, so their sizes must match.
    if (mask.DataSize != pattern.DataSize)
        throw j2534Error(channel.device, ERR_INVALID_MSG)
            << wformat_of(L"pMaskMsg->DataSize (%ld) and pPatternMsg->DataSize (%ld) must be equal", mask.DataSize,
                          pattern.DataSize);
    if (mask.TxFlags != pattern.TxFlags)
        throw j2534Error(channel.device, ERR_INVALID_MSG) << L"pMaskMsg->TxFlags and pPatternMsg->TxFlags must be equal";
}

void validate_filter_msgs(cPassThruChannel& channel, const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern,
                          FilterCheckForm form)
{
    const cMsgSpec spec{.min_size = 1, .max_size = filter_size_max, .protocol_id = channel.protocol_id()};
    // The pattern is checked first, so its error is the one thrown when both are bad.
    validate_pmsg(channel, spec, pattern);
    validate_pmsg(channel, spec, mask);
    require_matching_mask(channel, mask, pattern);
    if (form == FilterCheckForm::with_no_effect_note)
        note_filter_without_effect(mask, pattern);
}

namespace {

// The indication code of a frame, 0 when the frame is too short to hold one.
int32_t indication_code(const uint8_t* indication, uint32_t length)
{
    // A null or short report yields 0.
    if (indication == nullptr || length < wire::off_indication_code + 4)
        return 0;
    return static_cast<int32_t>(wire::get_u32(indication + wire::off_indication_code));
}

void queue_status_msg(cPassThruChannel& channel, const uint8_t* indication, uint32_t length, uint32_t rx_status)
{
    // Zero-initialised: a status message carries no data bytes.
    PASSTHRU_MSG message{};
    message.ProtocolID = channel.protocol_id();
    message.RxStatus = rx_status;
    message.Timestamp =
        length >= wire::off_indication_time + 4 ? wire::get_u32(indication + wire::off_indication_time) : 0;
    channel.messageBuf.msg_push(message);
}

} // namespace

bool queue_serial_indication(cPassThruChannel& channel, const uint8_t* indication, uint32_t length, bool knows_start,
                             bool break_messages)
{
    switch (indication_code(indication, length)) {
    case wire::iMsgRxStart:
        // Without start reporting the report is left unconsumed for the caller.
        if (!knows_start)
            return false;
        queue_status_msg(channel, indication, length, START_OF_MESSAGE);
        return true;
    case wire::iMsgRxBreakStart:
        // A break start is consumed even when break messages are off.
        if (break_messages)
            queue_status_msg(channel, indication, length, RX_BREAK);
        return true;
    case wire::iMsgRxBreakStop:
        // A break stop is consumed with nothing queued.
        return true;
    default:
        return false;
    }
}
