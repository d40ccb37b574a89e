#include "platform/dialogs/message_box.h"

#include "platform/dialogs/dialog.h"
#include "platform/dialogs/qt/dialog_impl.h"
#include "platform/dialogs/qt/driver_hub.h"
#include "platform/dialogs/qt/gui_thread.h"

#include <QMessageBox>

namespace vz::platform {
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

int run_message_box(const std::wstring& text, const std::wstring& caption, MessageIcon icon, Dialog* parent,
                    bool topmost)
{
    std::shared_ptr<DialogDriver::State> driver = detail::take_pending_driver();
    if (!driver && detail::GuiThread::instance().offscreen())
        return kNotShown; // nobody could dismiss it
    QWidget* parent_window = parent && parent->impl().running() ? parent->impl().window() : nullptr;
    QMessageBox box(qt_icon(icon), QString::fromStdWString(caption), QString::fromStdWString(text),
                    QMessageBox::Ok, parent_window);
    box.setTextFormat(Qt::PlainText);
    if (topmost)
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.setWindowModality(Qt::ApplicationModal);
    box.show();
    if (driver)
        detail::driver_attach(*driver, &box, nullptr, &box);
    const int result = box.exec();
    if (driver)
        detail::driver_detach(*driver);
    detail::GuiThread::instance().window_ended();
    return result == QMessageBox::Ok ? kIdOk : result;
}

} // namespace

int message_box(const std::wstring& text, const std::wstring& caption, MessageIcon icon, Dialog* parent,
                bool topmost)
{
    detail::GuiThread& gui = detail::GuiThread::instance();
    if (!gui.ensure())
        return kNotShown;
    try {
        return gui.call([=] { return run_message_box(text, caption, icon, parent, topmost); });
    } catch (const std::future_error&) {
        return kNotShown;
    }
}

} // namespace vz::platform
