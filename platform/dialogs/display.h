// The display that the dialogs are drawn on.
#pragma once
#include <string>

namespace vz::platform {

// The name of the Qt platform that the dialogs run on: "xcb" or "wayland" on a display, "offscreen"
// where nobody can see them (no display named, or the one named cannot be opened, see gui_thread); empty
// when no dialog can be drawn at all (the dialogs' plugin cannot be loaded, which stderr has been told).
// Starts the GUI thread when it runs yet.
std::string dialog_platform();

} // namespace vz::platform
