// Message boxes: a text, a caption, an icon and an OK button.
#pragma once
#include <string>

namespace vz::platform {

class Dialog;

enum class MessageIcon { none, error, warning, information, question };

// Shows the box modally on the GUI thread (callable from any thread, also from a handler) and
// returns kIdOk once it is dismissed, or kNotShown when it could not be shown (no display and no
// test driver attached).
int message_box(const std::wstring& text, const std::wstring& caption, MessageIcon icon,
                Dialog* parent = nullptr, bool topmost = false);

} // namespace vz::platform
