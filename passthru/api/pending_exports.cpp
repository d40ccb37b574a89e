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

int32_t pass_thru_set_programming_voltage(uint32_t DeviceID, uint32_t PinNumber, uint32_t Voltage)
{
    static const cExportSpec spec{.name = L"PassThruSetProgrammingVoltage"};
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
    static const cExportSpec spec{.name = L"PassThruIoctl"};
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
    static const cExportSpec spec{.name = L"PassThruReadVersion"};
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
