// PassThruReadVersion: the library's and the API's version texts, then the device's firmware text.
#include <algorithm>

#include "passthru/api/host_exports.h"
#include "passthru/api/export_frame.h"
#include "passthru/api/library_version.h"
#include "passthru/common/record_texts.h"
#include "passthru/common/text.h"
#include "passthru/device/device.h"
#include "passthru/device/device_commands.h"
#include "passthru/protocol/wire_protocol.h"

namespace {

// Version texts go into the caller's 80-character buffers: at most 79 characters and a NUL. The
// firmware text holds the serial number, which the device may make longer than the buffer.
void copy_version_text(char* buffer, const std::wstring& text)
{
    const std::string narrow = to_narrow(text).substr(0, 79);
    std::copy(narrow.begin(), narrow.end(), buffer);
    buffer[narrow.size()] = '\0';
}

uint32_t read_version(uint64_t device_id, char* pFirmwareVersion, char* pDllVersion, char* pApiVersion)
{
    check_not_null(pDllVersion, L"pDllVersion");
    check_not_null(pApiVersion, L"pApiVersion");
    copy_version_text(pDllVersion, library_version_text);
    log_line(L"   DLL: %s", pDllVersion);
    copy_version_text(pApiVersion, L"04.04");
    log_line(L"   API: %s", pApiVersion);
    cPassThruDevice* device = checked_device(device_id);
    check_device_connected(device);
    check_not_null(pFirmwareVersion, L"pFirmwareVersion");
    const uint32_t firmware = get_value(*device, wire::main_board, wire::value_firmware_version);
    const uint32_t boot_code = get_value(*device, wire::main_board, wire::value_bootloader_version);
    const std::wstring serial = get_string(*device, wire::main_board, wire::string_serial_number);
    copy_version_text(pFirmwareVersion, wfmt(L"Velkordrive QZ7 FW:%s BL:%s SN: %s", version_text(firmware),
                                             version_text(boot_code), serial));
    log_line(L"   FW:  %s", pFirmwareVersion);
    return STATUS_NOERROR;
}

} // namespace

template <class N>
host_form::Status<N> host_form::read_version(N DeviceID, char* pFirmwareVersion, char* pDllVersion, char* pApiVersion)
{
    static const cExportSpec spec{.name = L"PassThruReadVersion"};
    return run_export(
        spec,
        [&] {
            // The buffers are printed as pointers: their bytes are not texts yet.
            log_line(L"** %0.3fs PTReadVersion(%lu, %p, %p, %p)", log_seconds(), DeviceID,
                     static_cast<const void*>(pFirmwareVersion), static_cast<const void*>(pDllVersion),
                     static_cast<const void*>(pApiVersion));
        },
        [&]() -> uint32_t { return ::read_version(DeviceID, pFirmwareVersion, pDllVersion, pApiVersion); });
}

#define VZ_INSTANTIATE(N) template host_form::Status<N> host_form::read_version<N>(N, char*, char*, char*);
VZ_FOR_BOTH_FORMS(VZ_INSTANTIATE)
