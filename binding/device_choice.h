// The user's choice of a registered PassThru library.
#pragma once
#include <string>

inline constexpr const char* user_canceled_text = "User Canceled device selection.";

// Runs the selection dialog and returns the FunctionLibrary of the entry confirmed with OK. Any other
// end, also a dialog that could not be shown, throws user_canceled_text.
std::wstring choose_function_library();
