// Exports whose work needs the device and channel layers: each runs its frame and the checks that
// hold without an open device, then reports that the work is not available yet.
#include "passthru/api/api_functions.h"
#include "passthru/api/export_frame.h"
#include "passthru/api/library_version.h"
#include "passthru/common/text.h"

namespace {

// Version texts go into the caller's 80-character buffers: at most 79 characters and a NUL.
void copy_version_text(char* buffer, const wchar_t* text)
{
    const std::string narrow = to_narrow(text).substr(0, 79);
    std::copy(narrow.begin(), narrow.end(), buffer);
    buffer[narrow.size()] = '\0';
}

template <class Entry, class Checks>
int32_t pending_export(const cExportSpec& spec, Entry&& entry, Checks&& checks)
{
    return run_export(spec, entry, [&]() -> uint32_t {
        checks();
        throw_not_built(spec.name);
    });
}

} // namespace

int32_t pass_thru_connect(uint32_t DeviceID, uint32_t ProtocolID, uint32_t Flags, uint32_t BaudRate,
                          uint32_t* pChannelID)
{
    static const cExportSpec spec{L"PassThruConnect"};
    return pending_export(
        spec,
        [&] {
            log_line(L"++ %0.3fs PTConnect(%lu, %s, %#x, %ld, %p)", log_seconds(), DeviceID,
                     ProtocolId{ProtocolID}, Flags, BaudRate, pChannelID);
        },
        [&] {
            checked_device(DeviceID);
            check_not_null(pChannelID, L"pChannelID");
        });
}

int32_t pass_thru_disconnect(uint32_t ChannelID)
{
    static const cExportSpec spec{L"PassThruDisconnect"};
    return pending_export(
        spec, [&] { log_line(L"-- %0.3fs PTDisconnect(%lu)", log_seconds(), ChannelID); },
        [&] { checked_channel(ChannelID); });
}

int32_t pass_thru_read_msgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs, uint32_t Timeout)
{
    static const cExportSpec spec{L"PassThruReadMsgs", ClosingLine::timed, true};
    const uint32_t wanted = pNumMsgs ? *pNumMsgs : 0;
    if (pNumMsgs)
        *pNumMsgs = 0;
    return pending_export(
        spec,
        [&] {
            log_line(L"<< %0.3fs PTReadMsgs(%lu, %p, %lu, %lu)", log_seconds(), ChannelID, pMsg, wanted, Timeout);
        },
        [&] { checked_channel(ChannelID); });
}

int32_t pass_thru_write_msgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs, uint32_t Timeout)
{
    static const cExportSpec spec{L"PassThruWriteMsgs", ClosingLine::timed};
    return pending_export(
        spec,
        [&] {
            log_line(L">> %0.3fs PTWriteMsgs(%lu, %p, %p, %lu)", log_seconds(), ChannelID, pMsg, pNumMsgs, Timeout);
        },
        [&] {
            if (pNumMsgs)
                *pNumMsgs = 0;
            checked_channel(ChannelID);
        });
}

int32_t pass_thru_start_periodic_msg(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pMsgID,
                                     uint32_t TimeInterval)
{
    static const cExportSpec spec{L"PassThruStartPeriodicMsg"};
    return pending_export(
        spec,
        [&] {
            log_line(L"++ %0.3fs PTStartPeriodicMsg(%lu, %p, %p, %lu)", log_seconds(), ChannelID, pMsg, pMsgID,
                     TimeInterval);
        },
        [&] { checked_channel(ChannelID); });
}

int32_t pass_thru_stop_periodic_msg(uint32_t ChannelID, uint32_t MsgID)
{
    static const cExportSpec spec{L"PassThruStopPeriodicMsg"};
    return pending_export(
        spec, [&] { log_line(L"-- %0.3fs PTStopPeriodicMsg(%lu, %lu)", log_seconds(), ChannelID, MsgID); },
        [&] { checked_channel(ChannelID); });
}

int32_t pass_thru_start_msg_filter(uint32_t ChannelID, uint32_t FilterType, PASSTHRU_MSG* pMaskMsg,
                                   PASSTHRU_MSG* pPatternMsg, PASSTHRU_MSG* pFlowControlMsg, uint32_t* pFilterID)
{
    static const cExportSpec spec{L"PassThruStartMsgFilter"};
    return pending_export(
        spec,
        [&] {
            log_line(L"++ %0.3fs PTStartMsgFilter(%lu, %s, %p, %p, %p, %p)", log_seconds(), ChannelID,
                     ::FilterType{FilterType}, pMaskMsg, pPatternMsg, pFlowControlMsg, pFilterID);
        },
        [&] { checked_channel(ChannelID); });
}

int32_t pass_thru_stop_msg_filter(uint32_t ChannelID, uint32_t FilterID)
{
    static const cExportSpec spec{L"PassThruStopMsgFilter"};
    return pending_export(
        spec, [&] { log_line(L"-- %0.3fs PTStopMsgFilter(%lu, %lu)", log_seconds(), ChannelID, FilterID); },
        [&] { checked_channel(ChannelID); });
}

int32_t pass_thru_set_programming_voltage(uint32_t DeviceID, uint32_t PinNumber, uint32_t Voltage)
{
    static const cExportSpec spec{L"PassThruSetProgrammingVoltage"};
    return pending_export(
        spec,
        [&] {
            log_line(L"** %0.3fs PTSetProgrammingVoltage(%lu, %lu, %lu)", log_seconds(), DeviceID, PinNumber,
                     Voltage);
        },
        [&] { checked_device(DeviceID); });
}

int32_t pass_thru_ioctl(uint32_t ChannelID, uint32_t IoctlID, void* pInput, void* pOutput)
{
    static const cExportSpec spec{L"PassThruIoctl"};
    return pending_export(
        spec,
        [&] {
            log_line(L"** %0.3fs PTIoctl(%lu, %s, %p, %p)", log_seconds(), ChannelID, IoctlId{IoctlID}, pInput,
                     pOutput);
        },
        [] {});
}

int32_t pass_thru_read_version(uint32_t DeviceID, char* pFirmwareVersion, char* pDllVersion, char* pApiVersion)
{
    static const cExportSpec spec{L"PassThruReadVersion"};
    return pending_export(
        spec,
        [&] {
            // The buffers are printed as pointers: their bytes are not texts yet.
            log_line(L"** %0.3fs PTReadVersion(%lu, %p, %p, %p)", log_seconds(), DeviceID,
                     static_cast<const void*>(pFirmwareVersion), static_cast<const void*>(pDllVersion),
                     static_cast<const void*>(pApiVersion));
        },
        [&] {
            check_not_null(pDllVersion, L"pDllVersion");
            check_not_null(pApiVersion, L"pApiVersion");
            copy_version_text(pDllVersion, library_version_text);
            log_line(L"   DLL: %s", pDllVersion);
            copy_version_text(pApiVersion, L"04.04");
            log_line(L"   API: %s", pApiVersion);
            checked_device(DeviceID);
        });
}
