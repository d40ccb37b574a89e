// The About box of the configuration program, reached from the main dialog's system menu.
#pragma once
#include "platform/dialogs/dialog.h"

inline constexpr int IDD_ABOUTBOX = 100;
// The system-menu item that opens it, and the range of command ids that it answers.
inline constexpr int IDM_ABOUTBOX = 16;
inline constexpr int IDM_ABOUTBOX_LAST = 31;
inline constexpr const wchar_t* IDS_ABOUTBOX = L"&About Dialtuner...";

class CAboutDlg : public vz::platform::Dialog {
public:
    explicit CAboutDlg(vz::platform::Dialog* parent = nullptr);
    static vz::platform::DialogTemplate dialog_template();
};
