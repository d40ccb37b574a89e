// PassThruReadDetails: the details document of a connected device, read on a device object of its own.
#include "passthru/api/host_exports.h"
#include "passthru/api/details_document.h"
#include "passthru/api/device_naming.h"
#include "passthru/api/export_frame.h"
#include "passthru/api/library_version.h"
#include "passthru/api/temporary_device.h"
#include "passthru/common/text.h"
#include "passthru/device/board_checks.h"
#include "passthru/device/device_commands.h"
#include "passthru/device/device_entry.h"
#include "passthru/device/enumeration.h"

namespace {

// Valid, accepted firmware waiting in the main board's boot code is started first.
void read_boards_running(cPassThruDevice& device, cBoardTable& boards)
{
    // boards[0] is taken as the main board.
    get_board_info(device, boards);
    const cBoardInfo& main = boards[0];
    // Only a main board not running its firmware, whose firmware is valid and passes firmware_ok,
    // is jumped; the table is then read again so the details show the running firmware.
    if (main.status != wire::BOARDSTATUS_FIRMWARE && main.firmware_valid != 0 && firmware_ok(main)) {
        jump_to_firmware(device);
        get_board_info(device, boards);
    }
}

uint32_t read_details(const char* pName, const char** szDetails, cTemporaryDevice& temporary)
{
    check_not_null(pName, L"pName");
    log_line(L"   Velkordrive QZ7 DLL: %s", library_version_text);
    log_line(L"   pName: %s", to_wide(pName));
    check_not_null(szDetails, L"szDetails");

    // Devices are enumerated anew on each call, and the named one is opened into temporary.device,
    // which the caller's cTemporaryDevice holds.
    cDeviceEntrySet entries;
    enumerate_usb_devices(entries);
    open_named_device(entries, pName, temporary.device);
    cPassThruDevice& device = *temporary.device;
    cBoardTable boards;
    read_boards_running(device, boards);

    const cXmlNode top = build_details_tree(
        boards, {
                    .device_serial = [&] { return get_string(device, wire::main_board, 0); },
                    .voltage_mv = [&] { return get_value(device, wire::main_board, 3); },
                    .board_serial = [&](uint8_t bit) { return get_string(device, cValdraAddress{bit, 0}, 0); },
                });
    // The text is kept in globals so the pointer left in *szDetails stays valid after the return;
    // the next call overwrites it.
    std::string& text = globals().details_text;
    text = details_text_of(top);
    *szDetails = text.c_str();
    return STATUS_NOERROR;
}

} // namespace

template <class N>
host_form::Status<N> host_form::read_details(const char* pName, const char** szDetails)
{
    static const cExportSpec spec{.name = L"PassThruReadDetails"};
    // Outlives the frame: after an error the closing line comes first, then the device goes.
    cTemporaryDevice temporary;
    return run_export(
        spec, [&] { log_line(L"** %0.3fs PTReadDetails(%p)", log_seconds(), static_cast<const void*>(pName)); },
        [&]() -> uint32_t { return ::read_details(pName, szDetails, temporary); });
}

// Instantiates the export for one host number form; VZ_FOR_BOTH_FORMS applies it to both.
#define VZ_INSTANTIATE(N) template host_form::Status<N> host_form::read_details<N>(const char*, const char**);
VZ_FOR_BOTH_FORMS(VZ_INSTANTIATE)
