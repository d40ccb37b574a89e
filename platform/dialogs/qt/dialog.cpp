/*
 * Implements the public Dialog by forwarding to its `impl_`. The registration calls store handlers
 * in maps keyed by control or message id, and registering the same id again replaces the earlier
 * handler. DoModal blocks the caller while `impl_->run()` executes on the shared GUI thread.
 */
#include "platform/dialogs/dialog.h"

#include "platform/dialogs/qt/dialog_impl.h"
#include "platform/dialogs/qt/gui_thread.h"

namespace vz::platform {

Dialog::Dialog(DialogTemplate dialog_template, Dialog* parent)
    : parent_(parent), impl_(std::make_unique<detail::DialogImpl>(*this, std::move(dialog_template)))
{
}

Dialog::~Dialog() = default;

int Dialog::DoModal()
{
    detail::GuiThread& gui = detail::GuiThread::instance();
    // When the GUI thread cannot be started, the dialog is never built and kNotShown is returned.
    if (!gui.ensure())
        return kNotShown;
    try {
        // call waits for run to return on the GUI thread. A future_error arises when that thread
        // stops before delivering the result.
        return gui.call([this] { return impl_->run(); });
    } catch (const std::future_error&) {
        return kNotShown; // the GUI thread stopped (the process is ending)
    }
}

void Dialog::end_dialog(int result)
{
    impl_->end(result);
}

bool Dialog::running() const
{
    return impl_->running();
}

WindowHandle Dialog::handle() const
{
    return impl_->handle();
}

void Dialog::on_command(int id, std::function<void()> handler)
{
    // A later registration for the same id replaces the earlier handler.
    impl_->command_handlers[id] = std::move(handler);
}

void Dialog::on_message(uint32_t id, std::function<intptr_t(Message&)> handler)
{
    impl_->message_handlers[id] = std::move(handler);
}

void Dialog::on_item_changed(int list_id, std::function<void(const ListItemChange&)> handler)
{
    impl_->item_changed_handlers[list_id] = std::move(handler);
}

void Dialog::on_double_click(int list_id, std::function<void(int)> handler)
{
    impl_->double_click_handlers[list_id] = std::move(handler);
}

void Dialog::on_edit_change(int edit_id, std::function<void()> handler)
{
    impl_->edit_change_handlers[edit_id] = std::move(handler);
}

void Dialog::append_system_menu_item(int command_id, const std::wstring& text)
{
    impl_->system_menu_items.emplace_back(command_id, text);
}

void Dialog::on_system_command(std::function<void(int)> handler)
{
    impl_->system_command_handler = std::move(handler);
}

void Dialog::register_device_changes()
{
    // Registration happens only while the dialog runs, because only then is there a window handle,
    // and it happens at most once. A call before run does nothing.
    if (impl_->running() && !impl_->device_changes.registered())
        impl_->device_changes = DeviceChangeRegistration(impl_->handle());
}

void Dialog::unregister_device_changes()
{
    impl_->device_changes.unregister();
}

bool Dialog::device_changes_registered() const
{
    return impl_->device_changes.registered();
}

void Dialog::bring_to_top()
{
    impl_->bring_to_top();
}

} // namespace vz::platform
