// PassThruStartPeriodicMsg, PassThruStopPeriodicMsg, PassThruStartMsgFilter and PassThruStopMsgFilter:
// the handles and arguments checked, the messages checked by the channel's protocol, the work done
// by the channel's tables.
#include "passthru/api/api_functions.h"
#include "passthru/api/export_frame.h"
#include "passthru/channels/channel_normal.h"
#include "passthru/channels/iso_channel.h"
#include "passthru/common/record_texts.h"
#include "passthru/device/device.h"

namespace {

constexpr uint32_t shortest_interval_ms = 5;
constexpr uint32_t longest_interval_ms = 65535;
constexpr size_t flow_filter_limit = 64;

// The channel of a start export: known, on a connected device, with its pins.
cPassThruChannel* startable_channel(uint32_t channel_id)
{
    cPassThruChannel* channel = checked_channel(channel_id);
    check_device_connected(channel->device);
    check_channel_pins(channel);
    return channel;
}

// The channel of a stop export: known and on a connected device; one without pins holds no ids.
cPassThruChannel* stoppable_channel(uint32_t channel_id)
{
    cPassThruChannel* channel = checked_channel(channel_id);
    check_device_connected(channel->device);
    return channel;
}

void log_message(const PASSTHRU_MSG* message, const wchar_t* label)
{
    if (debug_log_on())
        log_text(msgs_text(message, label, 1, /*transmit=*/true));
}

uint32_t start_periodic(uint32_t channel_id, const PASSTHRU_MSG* pMsg, uint32_t* pMsgID, uint32_t interval)
{
    cPassThruChannel* channel = startable_channel(channel_id);
    check_not_null(pMsgID, L"pMsgID");
    check_not_null(pMsg, L"pMsg");
    *pMsgID = 0;
    log_message(pMsg, L"Msg");
    channel->valdra_validate_pmsg_for_periodic(*pMsg);
    if (interval < shortest_interval_ms || interval > longest_interval_ms)
        throw j2534Error(channel->device, ERR_INVALID_TIME_INTERVAL)
            << wformat_of(L"TimeInterval (%d) must be between 5 and 65535", interval);
    channel->check_periodic_limit();
    channel->start_periodic_msg(*pMsg, interval, *pMsgID);
    log_line(L"   returning MsgID %d", *pMsgID);
    return STATUS_NOERROR;
}

uint32_t start_filter(uint32_t channel_id, uint32_t type, const PASSTHRU_MSG* pMaskMsg,
                      const PASSTHRU_MSG* pPatternMsg, const PASSTHRU_MSG* pFlowControlMsg, uint32_t* pFilterID)
{
    cPassThruChannel* channel = startable_channel(channel_id);
    check_not_null(pFilterID, L"pFilterID");
    *pFilterID = 0;
    if (type < PASS_FILTER || type > FLOW_CONTROL_FILTER)
        throw j2534Error(channel->device, ERR_FAILED) << wformat_of(L"FilterType %s is invalid", FilterType{type});
    check_not_null(pMaskMsg, L"pMaskMsg");
    check_not_null(pPatternMsg, L"pPatternMsg");
    if (type == FLOW_CONTROL_FILTER)
        check_not_null(pFlowControlMsg, L"pFlowControlMsg");
    else
        check_null(pFlowControlMsg, L"pFlowControlMsg");
    log_message(pMaskMsg, L"Mask");
    log_message(pPatternMsg, L"Pattern");
    log_message(pFlowControlMsg, L"FlowControl");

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
    auto* normal = dynamic_cast<cPassThruChannelNormal*>(channel);
    if (normal == nullptr)
        throw j2534Error(channel->device, ERR_FAILED) << L"This channel cannot establish Pass/Block filters";
    normal->validate_msg_filter(*pMaskMsg, *pPatternMsg);
    normal->start_msg_filter(*pMaskMsg, type, *pPatternMsg, *pFilterID);
    log_line(L"   returning FilterID %d", *pFilterID);
    return STATUS_NOERROR;
}

} // namespace

int32_t pass_thru_start_periodic_msg(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pMsgID,
                                     uint32_t TimeInterval)
{
    static const cExportSpec spec{.name = L"PassThruStartPeriodicMsg"};
    return run_export(
        spec,
        [&] {
            log_line(L"++ %0.3fs PTStartPeriodicMsg(%lu, %p, %p, %lu)", log_seconds(), ChannelID, pMsg, pMsgID,
                     TimeInterval);
        },
        [&]() -> uint32_t { return start_periodic(ChannelID, pMsg, pMsgID, TimeInterval); });
}

int32_t pass_thru_stop_periodic_msg(uint32_t ChannelID, uint32_t MsgID)
{
    static const cExportSpec spec{.name = L"PassThruStopPeriodicMsg"};
    return run_export(
        spec, [&] { log_line(L"-- %0.3fs PTStopPeriodicMsg(%lu, %lu)", log_seconds(), ChannelID, MsgID); },
        [&]() -> uint32_t {
            stoppable_channel(ChannelID)->stop_periodic_msg(MsgID);
            return STATUS_NOERROR;
        });
}

int32_t pass_thru_start_msg_filter(uint32_t ChannelID, uint32_t FilterType, PASSTHRU_MSG* pMaskMsg,
                                   PASSTHRU_MSG* pPatternMsg, PASSTHRU_MSG* pFlowControlMsg, uint32_t* pFilterID)
{
    static const cExportSpec spec{.name = L"PassThruStartMsgFilter"};
    return run_export(
        spec,
        [&] {
            log_line(L"++ %0.3fs PTStartMsgFilter(%lu, %s, %p, %p, %p, %p)", log_seconds(), ChannelID,
                     ::FilterType{FilterType}, pMaskMsg, pPatternMsg, pFlowControlMsg, pFilterID);
        },
        [&]() -> uint32_t {
            return start_filter(ChannelID, FilterType, pMaskMsg, pPatternMsg, pFlowControlMsg, pFilterID);
        });
}

int32_t pass_thru_stop_msg_filter(uint32_t ChannelID, uint32_t FilterID)
{
    static const cExportSpec spec{.name = L"PassThruStopMsgFilter"};
    return run_export(
        spec, [&] { log_line(L"-- %0.3fs PTStopMsgFilter(%lu, %lu)", log_seconds(), ChannelID, FilterID); },
        [&]() -> uint32_t {
            stoppable_channel(ChannelID)->stop_msg_filter(FilterID);
            log_line(L"   Removed message filter: %ld", FilterID);
            return STATUS_NOERROR;
        });
}
