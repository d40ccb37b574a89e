// PassThruFirmwareUpdate: brings a connected device's boot code and firmware up to the library's
// images on a device object of its own, reporting progress to the caller's callback.
#include "passthru/api/host_exports.h"
#include "passthru/api/device_naming.h"
#include "passthru/api/export_frame.h"
#include "passthru/api/temporary_device.h"
#include "passthru/common/device_names.h"
#include "passthru/common/text.h"
#include "passthru/device/device_commands.h"
#include "passthru/device/device_entry.h"
#include "passthru/device/enumeration.h"
#include "passthru/device/firmware_update.h"

namespace {

void require_firmware_running(const cBoardInfo& board)
{
    if (board.status != wire::BOARDSTATUS_FIRMWARE)
        throw j2534Error(nullptr, ERR_FAILED) << wformat_of(L"Board %s still in %s after the update",
                                                            BoardAddress{board.board_bit}, BoardStatus{board.status});
}

uint32_t update_firmware(const char* pName, FirmwareUpdateCallback callback, void* user_data,
                         cTemporaryDevice& temporary)
{
    check_not_null(pName, L"pName");
    log_line(L"   pName: %s", to_wide(pName));
    cDeviceEntrySet entries;
    enumerate_usb_devices(entries);
    open_named_device(entries, pName, temporary.device);
    const cBoardTable boards = update_device_firmware(*temporary.device, callback, user_data);
    // A board that runs no firmware after the update is a failed update, not a finished one. The main
    // board as the last pass found it before its plan: a flash of its own firmware leaves it in its
    // boot code until the next open starts it.
    require_firmware_running(boards[0]);
    // Every other board restarts by itself after its flash: it must run its firmware by now.
    cBoardTable now;
    get_board_info(*temporary.device, now);
    for (size_t slot = 1; slot < now.size(); ++slot)
        if (now[slot].board_type != 0)
            require_firmware_running(now[slot]);
    return STATUS_NOERROR;
}

// The progress callback of an LP64 host, called through one of the 32-bit form.
struct cWideProgress {
    cWideForm::UpdateCallback callback;
    void* user_data;

    static int32_t VZ_WINAPI report(void* self, const char* text, uint32_t done, uint32_t total)
    {
        const auto& progress = *static_cast<const cWideProgress*>(self);
        return static_cast<int32_t>(progress.callback(progress.user_data, text, done, total));
    }
};

} // namespace

template <class N>
host_form::Status<N> host_form::firmware_update(const char* pName, typename tHostForm<N>::UpdateCallback callback,
                                                void* user_data)
{
    static const cExportSpec spec{.name = L"PassThruFirmwareUpdate"};
    // Outlives the frame: after an error the closing line comes first, then the device goes.
    cTemporaryDevice temporary;
    return run_export(
        spec,
        [&] {
            log_line(L"** %0.3fs PTFirmwareUpdate(%p, %p, %p)", log_seconds(), static_cast<const void*>(pName),
                     reinterpret_cast<const void*>(callback), user_data);
        },
        [&]() -> uint32_t {
            if constexpr (sizeof(N) == sizeof(uint32_t))
                return update_firmware(pName, callback, user_data, temporary);
            else {
                cWideProgress progress{callback, user_data};
                return update_firmware(pName, callback != nullptr ? &cWideProgress::report : nullptr, &progress,
                                       temporary);
            }
        });
}

#define VZ_INSTANTIATE(N)                                                                                              \
    template host_form::Status<N> host_form::firmware_update<N>(const char*, tHostForm<N>::UpdateCallback, void*);
VZ_FOR_BOTH_FORMS(VZ_INSTANTIATE)
