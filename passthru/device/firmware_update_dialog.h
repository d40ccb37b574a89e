// The library's progress dialog "Updating Firmware": it runs the firmware update of one device on a
// worker thread and shows what the worker posts. It ends by itself once the worker is done, and only
// then: Escape and the close box are ignored while the update runs.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "passthru/device/firmware_update_progress.h"
#include "platform/dialogs/dialog.h"

class cPassThruDevice;

inline constexpr int IDD_FIRMWARE_UPDATE = 5025;
inline constexpr int IDC_FWUPDATE_PROGRESS = 5010;
inline constexpr int IDC_FWUPDATE_TEXT = 5016;

class CFirmwareUpdate : public vz::platform::Dialog {
public:
    // The device object, when one is given, belongs to the update from DoModal on: the caller must
    // not use it afterwards. Without one the worker opens the device by `device_name`.
    CFirmwareUpdate(vz::platform::Dialog* parent, std::wstring device_name, cPassThruDevice* device);
    // Waits for a worker that is still running (a dialog ended from outside); destroys the device of
    // a dialog that never ran.
    ~CFirmwareUpdate() override;

    static vz::platform::DialogTemplate dialog_template();

protected:
    bool OnInitDialog() override;

private:
    intptr_t OnFwUpdateStart();
    intptr_t OnFwUpdateText(vz::platform::Message& message);
    intptr_t OnFwUpdateProgress(uintptr_t done, intptr_t total);
    intptr_t OnFwUpdateDone();
    void ignore_until_done(int result);

    cPassThruDevice* device_;
    std::thread worker_;
    const std::wstring device_name_;
    std::unique_ptr<std::mutex> update_mutex_;
    bool done_ = false;
};
