/*
 * Binds Dialog to the window made by the dialogs' plugin: the constructor hands the plugin the
 * owner, a reference to handlers_, the template, the parent's window and a static host table. The
 * other members forward to impl_ when it is present, and otherwise return kNotShown, false or
 * WindowHandle::none. Handler setters only fill handlers_, which the window reads by reference.
 */
#include "platform/dialogs/dialog.h"

#include "platform/dialogs/plugin.h"
#include "platform/dialogs/plugin_loader.h"

namespace vz::platform {

Dialog::Dialog(DialogTemplate dialog_template, Dialog* parent) : parent_(parent)
{
    // Made at once, so that it stays the same for the dialog's life: other threads read its handle.
    static constexpr detail::DialogHost host = {.init_dialog = &Dialog::init_dialog,
                                                .register_window = &register_message_target,
                                                .window_gone = &Dialog::window_gone};
    // Without a loaded plugin impl_ stays null, so every forwarding member falls back and DoModal
    // returns kNotShown. A parent that has no window of its own is passed as null.
    if (const detail::DialogPlugin* plugin = detail::dialog_plugin())
        impl_ = plugin->make_dialog({.owner = *this,
                                     .handlers = handlers_,
                                     .dialog_template = std::move(dialog_template),
                                     .parent = parent ? parent->impl() : nullptr,
                                     .host = host});
}

Dialog::~Dialog() = default;

int Dialog::DoModal()
{
    return impl_ ? impl_->do_modal() : kNotShown;
}

bool Dialog::init_dialog(Dialog& dialog)
{
    return dialog.OnInitDialog();
}

// Run by the plugin when the window goes: it ends the device-change registration, then takes the
// handle out of the message-target registry that register_message_target filled.
void Dialog::window_gone(Dialog& dialog, WindowHandle handle)
{
    dialog.device_changes_.unregister();
    unregister_message_target(handle);
}

void Dialog::end_dialog(int result)
{
    if (impl_)
        impl_->end(result);
}

bool Dialog::running() const
{
    return impl_ && impl_->running();
}

WindowHandle Dialog::handle() const
{
    return impl_ ? impl_->handle() : WindowHandle::none;
}

// Assigns by key, so a second handler for the same id replaces the first.
void Dialog::on_command(int id, std::function<void()> handler)
{
    handlers_.command[id] = std::move(handler);
}

void Dialog::on_message(uint32_t id, std::function<intptr_t(Message&)> handler)
{
    handlers_.message[id] = std::move(handler);
}

void Dialog::on_item_changed(int list_id, std::function<void(const ListItemChange&)> handler)
{
    handlers_.item_changed[list_id] = std::move(handler);
}

void Dialog::on_double_click(int list_id, std::function<void(int)> handler)
{
    handlers_.double_click[list_id] = std::move(handler);
}

void Dialog::on_edit_change(int edit_id, std::function<void()> handler)
{
    handlers_.edit_change[edit_id] = std::move(handler);
}

void Dialog::append_system_menu_item(int command_id, const std::wstring& text)
{
    handlers_.system_menu_items.emplace_back(command_id, text);
}

void Dialog::on_system_command(std::function<void(int)> handler)
{
    handlers_.system_command = std::move(handler);
}

// Ignored while the dialog is not running or is already registered. Repeated calls therefore keep
// the first registration, which is bound to the current window's handle.
void Dialog::register_device_changes()
{
    if (running() && !device_changes_.registered())
        device_changes_ = DeviceChangeRegistration(impl_->handle());
}

void Dialog::unregister_device_changes()
{
    device_changes_.unregister();
}

bool Dialog::device_changes_registered() const
{
    return device_changes_.registered();
}

void Dialog::bring_to_top()
{
    if (impl_)
        impl_->bring_to_top();
}

} // namespace vz::platform
