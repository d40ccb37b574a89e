/*
 * Shows a modal plain-text message box with an OK button on the GUI thread: show_message_box makes
 * sure a GUI thread exists and runs run_message_box there, returning kNotShown when none can be
 * had or it has stopped. A test driver waiting for a window is attached once the box is on screen
 * and detached after it ends.
 */
#include "platform/dialogs/qt/dialog_impl.h"
#include "platform/dialogs/qt/driver_hub.h"
#include "platform/dialogs/qt/gui_thread.h"
#include "platform/dialogs/qt/plugin_parts.h"

#include <QMessageBox>

namespace vz::platform::detail {
namespace {

QMessageBox::Icon qt_icon(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::error: return QMessageBox::Critical;
    case MessageIcon::warning: return QMessageBox::Warning;
    case MessageIcon::information: return QMessageBox::Information;
    case MessageIcon::question: return QMessageBox::Question;
    case MessageIcon::none: break;
    }
    return QMessageBox::NoIcon;
}

int run_message_box(const std::wstring& text, const std::wstring& caption, MessageIcon icon, DialogImpl* parent,
                    bool topmost)
{
    std::shared_ptr<DriverState> driver = take_pending_driver();
    if (!driver && GuiThread::instance().offscreen())
        return kNotShown; // nobody could dismiss it
    QMessageBox box(qt_icon(icon), QString::fromStdWString(caption), QString::fromStdWString(text),
                    QMessageBox::Ok, running_window(parent));
    box.setTextFormat(Qt::PlainText);
    if (topmost)
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.setWindowModality(Qt::ApplicationModal);
    box.show();
    // Attached after show so the driver meets a window already on screen; the box serves as both
    // window and message box.
    if (driver)
        driver_attach(*driver, &box, nullptr, &box);
    const int result = box.exec();
    if (driver)
        driver_detach(*driver);
    GuiThread::instance().window_ended();
    // OK maps to the layer's own id; any other result passes through unchanged.
    return result == QMessageBox::Ok ? kIdOk : result;
}

} // namespace

int show_message_box(const std::wstring& text, const std::wstring& caption, MessageIcon icon, DialogImpl* parent,
                     bool topmost)
{
    GuiThread& gui = GuiThread::instance();
    if (!gui.ensure())
        return kNotShown;
    try {
        return gui.call([=] { return run_message_box(text, caption, icon, parent, topmost); });
    } catch (const std::future_error&) {
        return kNotShown;
    }
}

} // namespace vz::platform::detail
