/*
 * Forwards to the plugin's message box, passing the parent dialog's window or null. Without the
 * plugin the box is not shown and kNotShown is returned.
 */
#include "platform/dialogs/message_box.h"

#include "platform/dialogs/dialog.h"
#include "platform/dialogs/plugin.h"
#include "platform/dialogs/plugin_loader.h"

namespace vz::platform {

int message_box(const std::wstring& text, const std::wstring& caption, MessageIcon icon, Dialog* parent, bool topmost)
{
    const detail::DialogPlugin* plugin = detail::dialog_plugin();
    return plugin ? plugin->message_box(text, caption, icon, parent ? parent->impl() : nullptr, topmost) : kNotShown;
}

} // namespace vz::platform
