// The worker thread of a firmware update shown in a window: it runs the update on its own device
// object and talks to the window only by posted messages. Its progress callback posts the bytes done
// and the status text; the window shows them and frees the text.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/window_messages.h"

class cPassThruDevice;

// Messages to the update window.
constexpr uint32_t WM_FWUPDATE_START = 0x501;    // a pass begins
constexpr uint32_t WM_FWUPDATE_TEXT = 0x502;     // the message's text: the status to show, or none
constexpr uint32_t WM_FWUPDATE_PROGRESS = 0x503; // wparam bytes done, lparam bytes total
constexpr uint32_t WM_FWUPDATE_DONE = 0x504;     // wparam 100: the update has ended, well or not

// What the worker is handed; it frees it.
struct cFirmwareUpdateJob {
    vz::platform::WindowHandle window;
    std::wstring name;
    cPassThruDevice* device; // null: the worker opens the device by name
};

// The FirmwareUpdateCallback of a window's update: posts the progress, then the text, to the window
// whose handle the user data points at (the worker passes its job's `window`). The result is that of
// the text's post.
int32_t firmware_update_progress(void* user_data, const char* status_text, uint32_t done, uint32_t total);

// The thread body: the update with its reports, then WM_FWUPDATE_DONE whatever happened, then the
// device (also one handed over) marked broken and destroyed, the job freed and the update mutex
// released. Returns 0.
uint32_t firmware_update_worker(cFirmwareUpdateJob* job);

void free_firmware_update_job(cFirmwareUpdateJob* job);

// The process-wide update mutex that the worker holds for the whole update; null when there is none.
std::mutex* firmware_update_mutex();
void set_firmware_update_mutex(std::mutex* mutex);
