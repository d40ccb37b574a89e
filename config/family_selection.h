// The dialog "Multiple Devices Found": settles which installed device family the configuration program
// works on. With no family it gives the empty key path, with one that family's key at once without
// showing anything, and with several it asks the user. It reads the machine hive once and writes
// nothing.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/dialogs/dialog.h"

inline constexpr int IDD_MULTIPLE_DEVICES = 134;
inline constexpr int IDC_DEVICE_FAMILY = 1018;

// The family candidate of a subkey name: from the first family word found in it to its end.
std::optional<std::wstring> family_candidate(const std::wstring& subkey_name);
// The device key path of a candidate below HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER.
std::wstring family_key_path(const std::wstring& candidate);

class MultipleDevDlg : public vz::platform::Dialog {
public:
    // Collects the candidates from the registered PassThru devices.
    MultipleDevDlg();

    static vz::platform::DialogTemplate dialog_template();

    // The chosen device key path; empty when there is no family or the user closed the dialog.
    std::wstring selected_key() const { return result_; }
    const std::vector<std::wstring>& candidates() const { return candidates_; }

protected:
    bool OnInitDialog() override;

private:
    void OnOkClicked();
    void OnClose();

    std::vector<std::wstring> candidates_; // in the order found
    std::wstring result_;
};
