// Dialtuner's whole work is its window: without a display that a person sees, it says so and how to
// get one, where the library's own dialogs quietly end as "could not be shown".
#pragma once
#include <string>

// Empty when the window can be shown: on a display, or on the platform that QT_QPA_PLATFORM asks for
// (offscreen, as tests and screenshots use it). Otherwise the text for standard error: why there is no
// display and how to get a virtual one.
std::string missing_display_text();
