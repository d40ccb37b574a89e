/*
 * Reports the plugin's platform name, or an empty string when the dialogs' plugin cannot be
 * loaded.
 */
#include "platform/dialogs/display.h"

#include "platform/dialogs/plugin.h"
#include "platform/dialogs/plugin_loader.h"

namespace vz::platform {

std::string dialog_platform()
{
    const detail::DialogPlugin* plugin = detail::dialog_plugin();
    return plugin ? plugin->platform_name() : std::string();
}

} // namespace vz::platform
