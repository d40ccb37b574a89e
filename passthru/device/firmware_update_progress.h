// What a firmware update tells the window that shows it: the four messages, the progress callback that
// posts them, and the bar's position. The library's progress dialog and the configuration program
// both show updates this way, so this part is built on its own for both.
#pragma once
#include <cstdint>

#include "platform/window_messages.h"

// Messages to the update window.
constexpr uint32_t WM_FWUPDATE_START = 0x501;    // a pass begins
constexpr uint32_t WM_FWUPDATE_TEXT = 0x502;     // the message's text: the status to show, or none
constexpr uint32_t WM_FWUPDATE_PROGRESS = 0x503; // wparam bytes done, lparam bytes total
constexpr uint32_t WM_FWUPDATE_DONE = 0x504;     // the update has ended, well or not

// The start of every job record handed to an update worker: the progress callback finds the window
// through the user data, which points at such a record.
struct cUpdateWindowJob {
    vz::platform::WindowHandle window;
};

// The FirmwareUpdateCallback of a window's update: posts the progress, then the text, to the window of
// the job that the user data points at. The result is that of the text's post.
int32_t firmware_update_progress(void* user_data, const char* status_text, uint32_t done, uint32_t total);

// The bar's position for `done` of `total` bytes: 0 to 100, and 0 for a total of 0.
int firmware_progress_position(uintptr_t done, intptr_t total);
