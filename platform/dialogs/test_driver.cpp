/*
 * Forwards the public DialogDriver to an implementation made by the dialogs' plugin, or to none
 * when no plugin is available. The constructor asks the plugin table once. After that, the waits
 * and closed answer false when there is no implementation, while each action and read goes through
 * impl(), which throws std::runtime_error. The implementation is owned by the unique pointer and
 * destroyed with the DialogDriver, which runs its own detach.
 */
#include "platform/dialogs/test_driver.h"

#include "platform/dialogs/plugin.h"
#include "platform/dialogs/plugin_loader.h"

#include <stdexcept>

namespace vz::platform {

DialogDriver::DialogDriver()
{
    // A null plugin leaves impl_ empty, and nothing else in this file sets it.
    if (const detail::DialogPlugin* plugin = detail::dialog_plugin())
        impl_ = plugin->make_driver();
}

// Defined here, after plugin.h, so the unique pointer can delete the type the header only
// forward-declares.
DialogDriver::~DialogDriver() = default;

// The one place that turns a missing implementation into an error, so every forwarder below throws
// the same message.
detail::DriverImpl& DialogDriver::impl() const
{
    if (!impl_)
        throw std::runtime_error("dialog driver: the dialogs cannot be shown in this process");
    return *impl_;
}

bool DialogDriver::wait_shown(std::chrono::milliseconds bound)
{
    // Short-circuits to false without an implementation, so a test waiting for a window gets
    // false, not an exception.
    return impl_ && impl_->wait_shown(bound);
}

bool DialogDriver::wait_closed(std::chrono::milliseconds bound)
{
    return impl_ && impl_->wait_closed(bound);
}

bool DialogDriver::closed() const
{
    return impl_ && impl_->closed();
}

// Actions forward unchanged, and any error the implementation throws passes straight to the
// caller.
void DialogDriver::click(int id) { impl().click(id); }
void DialogDriver::press_enter() { impl().press_enter(); }
void DialogDriver::press_escape() { impl().press_escape(); }
void DialogDriver::click_close_box() { impl().click_close_box(); }
void DialogDriver::select_item(int list_id, int item) { impl().select_item(list_id, item); }
void DialogDriver::select_items(int list_id, const std::vector<int>& items) { impl().select_items(list_id, items); }
void DialogDriver::double_click_item(int list_id, int item) { impl().double_click_item(list_id, item); }
void DialogDriver::select_combo_item(int combo_id, int index) { impl().select_combo_item(combo_id, index); }
void DialogDriver::type_text(int edit_id, const std::wstring& text) { impl().type_text(edit_id, text); }
void DialogDriver::choose_system_menu_item(int command_id) { impl().choose_system_menu_item(command_id); }
void DialogDriver::end_dialog(int result) { impl().end_dialog(result); }

std::wstring DialogDriver::caption() { return impl().caption(); }
std::wstring DialogDriver::text(int id) { return impl().text(id); }
bool DialogDriver::enabled(int id) { return impl().enabled(id); }
bool DialogDriver::visible(int id) { return impl().visible(id); }
bool DialogDriver::checked(int id) { return impl().checked(id); }
int DialogDriver::progress(int id) { return impl().progress(id); }
std::vector<std::wstring> DialogDriver::list_texts(int list_id, int column)
{
    return impl().list_texts(list_id, column);
}
std::vector<int> DialogDriver::selected_items(int list_id) { return impl().selected_items(list_id); }
std::vector<std::wstring> DialogDriver::combo_texts(int combo_id) { return impl().combo_texts(combo_id); }
int DialogDriver::combo_selection(int combo_id) { return impl().combo_selection(combo_id); }
std::vector<std::wstring> DialogDriver::system_menu_texts() { return impl().system_menu_texts(); }
std::wstring DialogDriver::message_text() { return impl().message_text(); }
MessageIcon DialogDriver::message_icon() { return impl().message_icon(); }
bool DialogDriver::save_screenshot(const std::string& png_path) { return impl().save_screenshot(png_path); }

} // namespace vz::platform
