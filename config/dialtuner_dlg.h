// The main dialog of the configuration program: the connected devices of the chosen family, the
// details of the one selected, its firmware update with progress, the per-user default device and the
// per-user options of the interface library. It reaches the library only through the binding's entry
// points, each tested before use.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "config/device_list.h"
#include "platform/dialogs/dialog.h"
#include "platform/dialogs/image_list.h"

class j2534device;

inline constexpr int IDD_DIALTUNER_DIALOG = 102;
inline constexpr int IDC_DEVICE_LIST = 1000;
inline constexpr int IDC_REFRESH = 1001;
inline constexpr int IDC_DETAILS = 1002;
inline constexpr int IDC_REFLASH = 1003;
inline constexpr int IDC_UPDATE_PROGRESS = 1004;
inline constexpr int IDC_UPDATE_STATUS = 1005;
inline constexpr int IDC_MAKE_DEFAULT = 1006;
inline constexpr int IDC_ENABLE_DEBUG_LOG = 1013;
inline constexpr int IDC_ENABLE_DIALOG_BOX = 1014;
inline constexpr int IDC_USE_DEFAULTS = 1015;
inline constexpr int IDC_ALWAYS_USE = 1016;
inline constexpr int IDC_DEFAULT_ADDRESS = 1017;

struct cDialtunerStart {
    // Ends the process once the "Error!" box of a library that cannot be bound is dismissed.
    std::function<void(int exit_code)> end_process;
};

class CDialtunerDlg : public vz::platform::Dialog {
public:
    // Asks for the device family when several are installed and binds its registered library.
    explicit CDialtunerDlg(cDialtunerStart start = {});
    // Waits for an update still running (a dialog ended from outside), then frees the library.
    ~CDialtunerDlg() override;

    static vz::platform::DialogTemplate dialog_template();

    const std::wstring& device_key() const { return device_key_; }
    bool library_bound() const { return binding_ != nullptr; }

protected:
    bool OnInitDialog() override;

private:
    void OnDeviceListItemChanged(const vz::platform::ListItemChange& change);
    void OnReflash();
    void OnRefresh();
    intptr_t OnFwUpdateStart();
    intptr_t OnFwUpdateProgress(uintptr_t done, intptr_t total);
    intptr_t OnFwUpdateText(vz::platform::Message& message);
    intptr_t OnFwUpdateDone(vz::platform::Message& message);
    intptr_t OnDeviceChange(uintptr_t event);
    void OnEnableDebugLog();
    void OnEnableDialogBox();
    void OnAlwaysUse();
    void OnUseDefaults();
    void OnMakeDefault();
    void OnExit(int result);
    void OnSysCommand(int id);

    void read_options();
    void refresh_device_list();
    void show_remembered_entry_buttons();
    // Everything that would call the library or end the dialog waits while an update runs.
    void set_update_running(bool running);

    std::wstring device_key_;
    std::unique_ptr<j2534device> binding_;
    std::unique_ptr<vz::platform::ImageList> images_;
    cDeviceListEntrySet entries_;
    const cDeviceListEntry* remembered_ = nullptr;
    std::thread worker_;
    bool update_running_ = false;
    bool devices_changed_during_update_ = false;
};
