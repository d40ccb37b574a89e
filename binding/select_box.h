// The dialog "Select a J2534 DLL": lists the PassThru libraries registered on the machine, shows the
// registration of the one selected, starts its configuration program, and hands back the entry that
// the user confirmed. It reads the machine hive only.
#pragma once
#include "binding/dll_entries.h"
#include "platform/dialogs/dialog.h"

inline constexpr int IDD_SELECT_J2534_DLL = 129;
inline constexpr int IDC_DLL_LIST = 1001;
inline constexpr int IDC_DLL_REFRESH = 1002;
inline constexpr int IDC_DLL_DETAILS = 1005;
inline constexpr int IDC_DLL_CONFIG = 1006;

class cPassThruSelectBox : public vz::platform::Dialog {
public:
    cPassThruSelectBox();

    static vz::platform::DialogTemplate dialog_template();

    // After OK: the confirmed entry, one of `entries`; valid while the dialog object lives.
    const cPassThruDllEntry* selected_entry = nullptr;
    cPassThruDllEntrySet entries;

protected:
    bool OnInitDialog() override;

private:
    void OnListItemChanged(const vz::platform::ListItemChange& change);
    void OnListDoubleClick();
    void OnOkClicked();
    void OnRefresh();
    void OnCancelClicked();
    void OnConfig();

    void refresh_list();
    const cPassThruDllEntry* first_selected_entry();
};
