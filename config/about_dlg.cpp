/*
 * Builds the About box from a template holding an icon, two lines of text and a default OK button.
 * The constructor hands the optional parent to Dialog.
 */
#include "config/about_dlg.h"

using namespace vz::platform;

CAboutDlg::CAboutDlg(Dialog* parent) : Dialog(dialog_template(), parent) {}

DialogTemplate CAboutDlg::dialog_template()
{
    DialogTemplate t;
    t.caption = L"About Dialtuner";
    t.width = 170;
    t.height = 62;
    t.controls = {
        {ControlKind::icon, kIdUnnamed, 14, 14, 21, 20, L"", 0},
        {ControlKind::static_text, kIdUnnamed, 42, 14, 114, 8, L"Dialtuner, Version 1.2.10.0", 0},
        {ControlKind::static_text, kIdUnnamed, 42, 26, 114, 8, L"Configures Velkordrive devices", 0},
        {ControlKind::push_button, kIdOk, 113, 41, 50, 14, L"OK", control_style::default_button},
    };
    return t;
}
