// PassThruStartPeriodicMsg, PassThruStopPeriodicMsg, PassThruStartMsgFilter and PassThruStopMsgFilter:
// the handles and arguments checked, the messages checked by the channel's protocol, the work done
// by the channel's tables.
#include "passthru/api/host_exports.h"
#include "passthru/api/host_numbers.h"
#include "passthru/api/export_frame.h"
#include "passthru/channels/channel_normal.h"
#include "passthru/channels/iso_channel.h"
#include "passthru/common/record_texts.h"
#include "passthru/device/device.h"

using host_form::Msg;
using host_form::Status;

namespace {

// Intervals are milliseconds and both bounds are inclusive: start_periodic accepts 5 and 65535 but
// refuses 4 or 65536 with ERR_INVALID_TIME_INTERVAL.
constexpr uint32_t shortest_interval_ms = 5;
constexpr uint32_t longest_interval_ms = 65535;
// Counted per ISO channel: with 63 flow control filters held a new one is started, and with 64
// held the next start is refused with ERR_EXCEEDED_LIMIT.
constexpr size_t flow_filter_limit = 64;

// The channel of a start export: known, on a connected device, with its pins.
cPassThruChannel* startable_channel(uint64_t channel_id)
{
    // The checks run in this order, so an unknown id is reported before a disconnected device, and
    // a disconnected device before missing pins.
    cPassThruChannel* channel = checked_channel(channel_id);
    check_device_connected(channel->device);
    check_channel_pins(channel);
    return channel;
}

// The channel of a stop export: known and on a connected device; one without pins holds no ids.
cPassThruChannel* stoppable_channel(uint64_t channel_id)
{
    cPassThruChannel* channel = checked_channel(channel_id);
    check_device_connected(channel->device);
    return channel;
}

// The message text is built only when debug logging is on; each call logs one record, marked as
// transmitted.
void log_message(const PASSTHRU_MSG* message, const wchar_t* label)
{
    if (debug_log_on())
        log_text(msgs_text(message, label, 1, /*transmit=*/true));
}

template <class N>
uint32_t start_periodic(N channel_id, const Msg<N>* pHostMsg, uint32_t* pMsgID, N interval)
{
    // The channel is checked before any pointer, so a bad ChannelID is reported even when pointers
    // are null; *pMsgID is zeroed only after pMsgID is known to be non-null, and every later
    // refusal leaves 0 there.
    cPassThruChannel* channel = startable_channel(channel_id);
    check_not_null(pMsgID, L"pMsgID");
    check_not_null(pHostMsg, L"pMsg");
    *pMsgID = 0;
    // The protocol check of the message runs before the interval check, so a message the channel
    // refuses is reported even when the interval is out of range too.
    const cChannelMsg<N> message(pHostMsg, L"pMsg");
    const PASSTHRU_MSG* pMsg = message.get();
    log_message(pMsg, L"Msg");
    channel->valdra_validate_pmsg_for_periodic(*pMsg);
    if (interval < shortest_interval_ms || interval > longest_interval_ms)
        throw j2534Error(channel->device, ERR_INVALID_TIME_INTERVAL)
            << wformat_of(L"TimeInterval (%d) must be between 5 and 65535", interval);
    // The periodic limit is checked only after message and interval passed; start_periodic_msg
    // writes the new id through *pMsgID, which is then logged and left for the caller.
    channel->check_periodic_limit();
    channel->start_periodic_msg(*pMsg, static_cast<uint32_t>(interval), *pMsgID);
    log_line(L"   returning MsgID %d", *pMsgID);
    return STATUS_NOERROR;
}

template <class N>
uint32_t start_filter(N channel_id, N type, const Msg<N>* pHostMask, const Msg<N>* pHostPattern,
                      const Msg<N>* pHostFlowControl, uint32_t* pFilterID)
{
    cPassThruChannel* channel = startable_channel(channel_id);
    check_not_null(pFilterID, L"pFilterID");
    *pFilterID = 0;
    // Types outside PASS_FILTER to FLOW_CONTROL_FILTER are refused with ERR_FAILED before any
    // message pointer is examined.
    if (type < PASS_FILTER || type > FLOW_CONTROL_FILTER)
        throw j2534Error(channel->device, ERR_FAILED)
            << wformat_of(L"FilterType %s is invalid", host_named<FilterType>(type));
    check_not_null(pHostMask, L"pMaskMsg");
    check_not_null(pHostPattern, L"pPatternMsg");
    // The flow control message must be given for FLOW_CONTROL_FILTER and must be null for every
    // other type, so a pass filter with a flow control pointer is refused.
    if (type == FLOW_CONTROL_FILTER)
        check_not_null(pHostFlowControl, L"pFlowControlMsg");
    else
        check_null(pHostFlowControl, L"pFlowControlMsg");
    const cChannelMsg<N> mask(pHostMask, L"pMaskMsg");
    const cChannelMsg<N> pattern(pHostPattern, L"pPatternMsg");
    // All three wrappers are built before any is used; only the flow control branch below
    // dereferences the flow control message.
    const cChannelMsg<N> flow_control(pHostFlowControl, L"pFlowControlMsg");
    const PASSTHRU_MSG* pMaskMsg = mask.get();
    const PASSTHRU_MSG* pPatternMsg = pattern.get();
    const PASSTHRU_MSG* pFlowControlMsg = flow_control.get();
    log_message(pMaskMsg, L"Mask");
    log_message(pPatternMsg, L"Pattern");
    log_message(pFlowControlMsg, L"FlowControl");

    // Flow control filters need an ISO channel, found by dynamic_cast; the messages are validated
    // before the count is compared, so an invalid message is reported even on a full table.
    if (type == FLOW_CONTROL_FILTER) {
        auto* iso = dynamic_cast<cPassThruChannelISO*>(channel);
        if (iso == nullptr)
            throw j2534Error(channel->device, ERR_FAILED) << L"Only ISO15675 can establish Flow Control filters";
        iso->validate_flow_control_filter(*pMaskMsg, *pPatternMsg, *pFlowControlMsg);
        if (iso->flow_filter_count() >= flow_filter_limit)
            throw j2534Error(channel->device, ERR_EXCEEDED_LIMIT) << L"Only 64 filters are permitted total";
        iso->start_flow_control_filter(*pFilterID, *pFlowControlMsg, *pMaskMsg, *pPatternMsg);
        log_line(L"   returning FilterID %d", *pFilterID);
        return STATUS_NOERROR;
    }
    // Pass and block filters need a cPassThruChannelNormal; the type, already inside the range
    // checked above, is passed on as 32 bits.
    auto* normal = dynamic_cast<cPassThruChannelNormal*>(channel);
    if (normal == nullptr)
        throw j2534Error(channel->device, ERR_FAILED) << L"This channel cannot establish Pass/Block filters";
    normal->validate_msg_filter(*pMaskMsg, *pPatternMsg);
    normal->start_msg_filter(*pMaskMsg, static_cast<uint32_t>(type), *pPatternMsg, *pFilterID);
    log_line(L"   returning FilterID %d", *pFilterID);
    return STATUS_NOERROR;
}

// A MsgID or FilterID of an LP64 host that does not fit in 32 bits names nothing the channel holds.
template <class N>
uint32_t held_id(N id, cPassThruChannel* channel, uint32_t code, const wchar_t* format)
{
    // The channel's device is passed along, so a refusal of the id is reported against that
    // device.
    return host_number(id, code, format, channel->device);
}

} // namespace

template <class N>
Status<N> host_form::start_periodic_msg(N ChannelID, Msg<N>* pMsg, N* pMsgID, N TimeInterval)
{
    static const cExportSpec spec{.name = L"PassThruStartPeriodicMsg"};
    // msg_id gives start_periodic a 32-bit out-parameter for the caller's N-wide pMsgID; it is
    // declared outside run_export so it lives through the whole frame.
    cHostNumberOut<N> msg_id(pMsgID);
    return run_export(
        spec,
        [&] {
            log_line(L"++ %0.3fs PTStartPeriodicMsg(%lu, %p, %p, %lu)", log_seconds(), ChannelID, pMsg, pMsgID,
                     TimeInterval);
        },
        [&]() -> uint32_t { return start_periodic(ChannelID, pMsg, msg_id.get(), TimeInterval); });
}

template <class N>
Status<N> host_form::stop_periodic_msg(N ChannelID, N MsgID)
{
    static const cExportSpec spec{.name = L"PassThruStopPeriodicMsg"};
    return run_export(
        spec, [&] { log_line(L"-- %0.3fs PTStopPeriodicMsg(%lu, %lu)", log_seconds(), ChannelID, MsgID); },
        [&]() -> uint32_t {
            // The channel checks come before the id is converted, so an unknown ChannelID is
            // reported ahead of an unusable MsgID.
            cPassThruChannel* channel = stoppable_channel(ChannelID);
            channel->stop_periodic_msg(held_id(MsgID, channel, ERR_INVALID_MSG_ID, L"Invalid MsgID: %d"));
            return STATUS_NOERROR;
        });
}

template <class N>
Status<N> host_form::start_msg_filter(N ChannelID, N FilterType, Msg<N>* pMaskMsg, Msg<N>* pPatternMsg,
                                      Msg<N>* pFlowControlMsg, N* pFilterID)
{
    static const cExportSpec spec{.name = L"PassThruStartMsgFilter"};
    cHostNumberOut<N> filter_id(pFilterID);
    return run_export(
        spec,
        [&] {
            log_line(L"++ %0.3fs PTStartMsgFilter(%lu, %s, %p, %p, %p, %p)", log_seconds(), ChannelID,
                     host_named<::FilterType>(FilterType), pMaskMsg, pPatternMsg, pFlowControlMsg, pFilterID);
        },
        [&]() -> uint32_t {
            return start_filter(ChannelID, FilterType, pMaskMsg, pPatternMsg, pFlowControlMsg, filter_id.get());
        });
}

template <class N>
Status<N> host_form::stop_msg_filter(N ChannelID, N FilterID)
{
    static const cExportSpec spec{.name = L"PassThruStopMsgFilter"};
    return run_export(
        spec, [&] { log_line(L"-- %0.3fs PTStopMsgFilter(%lu, %lu)", log_seconds(), ChannelID, FilterID); },
        [&]() -> uint32_t {
            cPassThruChannel* channel = stoppable_channel(ChannelID);
            channel->stop_msg_filter(held_id(FilterID, channel, ERR_INVALID_FILTER_ID, L"Invalid FilterID: %d"));
            // Reached only when stop_msg_filter returned, so a filter that was not removed is
            // never logged as removed.
            log_line(L"   Removed message filter: %ld", FilterID);
            return STATUS_NOERROR;
        });
}

// Instantiates the four exports for one host number form; VZ_FOR_BOTH_FORMS applies it to both,
// which lets the templates stay defined in this file.
#define VZ_INSTANTIATE(N)                                                                                              \
    template Status<N> host_form::start_periodic_msg<N>(N, Msg<N>*, N*, N);                                            \
    template Status<N> host_form::stop_periodic_msg<N>(N, N);                                                          \
    template Status<N> host_form::start_msg_filter<N>(N, N, Msg<N>*, Msg<N>*, Msg<N>*, N*);                            \
    template Status<N> host_form::stop_msg_filter<N>(N, N);
VZ_FOR_BOTH_FORMS(VZ_INSTANTIATE)
