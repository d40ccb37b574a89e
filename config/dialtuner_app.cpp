/*
 * Runs the main dialog as the whole life of the application.
 */
#include "config/dialtuner_app.h"

#include "config/dialtuner_dlg.h"

bool CDialtunerApp::InitInstance()
{
    CDialtunerDlg dialog;
    dialog.DoModal();
    return false;
}
