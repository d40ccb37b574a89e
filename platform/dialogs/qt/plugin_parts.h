// The operations of the plugin's table that are no constructor of a class of its own.
#pragma once
#include "platform/dialogs/plugin.h"

#include <memory>
#include <string>

namespace vz::platform::detail {

int show_message_box(const std::wstring& text, const std::wstring& caption, MessageIcon icon, DialogImpl* parent,
                     bool topmost);
std::unique_ptr<DriverImpl> make_qt_driver();
std::string gui_platform_name();

} // namespace vz::platform::detail
