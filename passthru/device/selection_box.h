// The library's device selection dialog "Select a Device 1.2.10.0": lists the connected devices,
// inspects the one selected and tells whether it can be chosen, shows its boards with their versions,
// follows devices arriving and leaving, and can update a device's firmware. After OK the chosen entry
// (one of the caller's set, its device closed again) is the caller's choice.
#pragma once
#include <cstdint>
#include <string>

#include "passthru/device/device_entry.h"
#include "platform/dialogs/dialog.h"
#include "platform/dialogs/image_list.h"

class cPassThruDevice;

inline constexpr int IDD_SELECTION_BOX = 5000;
inline constexpr int IDC_SELECT_BOARD_LIST = 5000;
inline constexpr int IDC_SELECT_REFRESH = 5001;
inline constexpr int IDC_SELECT_STATUS_TEXT = 5004;
inline constexpr int IDC_SELECT_DEVICE_LIST = 5008;
inline constexpr int IDC_SELECT_UPDATE_FIRMWARE = 5009;
inline constexpr int IDC_SELECT_PROGRESS = 5010;
inline constexpr int IDC_SELECT_PROGRESS_LABEL = 5011;
inline constexpr int IDC_SELECT_BOARD_TEXT = 5013;

// The device list's order: -1, 1 or 0 by the entries' display names.
int compare_display_names(const cDeviceEntry& a, const cDeviceEntry& b);

// The instance id of a device interface path; empty when it cannot be read.
std::wstring instance_id_from_path(const std::string& device_path);

class CSelectionBox : public vz::platform::Dialog {
public:
    CSelectionBox(vz::platform::Dialog* parent, cDeviceEntrySet& enumerated);
    // Closes the device still open and ends the device-change registration.
    ~CSelectionBox() override;

    static vz::platform::DialogTemplate dialog_template();

    cDeviceEntrySet& entries;
    cPassThruDevice* open_device = nullptr;
    cDeviceEntry* chosen_entry = nullptr;

protected:
    bool OnInitDialog() override;

private:
    void OnRefresh();
    void UpdateStatusText();
    void ShowDeviceText(const cDeviceEntry& entry);
    void OnDeviceItemChanged(const vz::platform::ListItemChange& change);
    void OnDeviceDoubleClick(int item);
    void OnBoardItemChanged(const vz::platform::ListItemChange& change);
    intptr_t OnDeviceChange(vz::platform::Message& message);
    void OnUpdateFirmware();
    void OnClickedOk();
    void OnClickedCancel();

    void close_open_device();
    void clear_boards();
    void show_boards(const cDeviceEntry& entry);
    void insert_device_item(cDeviceEntry& entry);
    void sort_device_items();
    cDeviceEntry* selected_entry();
    // The text about one board: its versions and, where they fail their checks, the images' ones.
    std::wstring board_text(const cBoardInfo& board);
    void device_arrived(const std::string& device_path);
    void device_removed(const std::string& device_path);

    vz::platform::ImageList device_images_;
    vz::platform::ImageList board_images_;
};
