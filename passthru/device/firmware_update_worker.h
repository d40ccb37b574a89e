// The worker thread of a firmware update shown in a window: it runs the update on its own device
// object and talks to the window only by posted messages. Its progress callback posts the bytes done
// and the status text; the window shows them and frees the text.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "passthru/device/firmware_update_progress.h"

class cPassThruDevice;

// What the worker is handed; it frees it. WM_FWUPDATE_DONE carries wparam 100 from this worker.
struct cFirmwareUpdateJob : cUpdateWindowJob {
    std::wstring name;
    cPassThruDevice* device; // null: the worker opens the device by name
};

// The thread body: the update with its reports, then WM_FWUPDATE_DONE whatever happened, then the
// device (also one handed over) marked broken and destroyed, the job freed and the update mutex
// released. Returns 0.
uint32_t firmware_update_worker(cFirmwareUpdateJob* job);

void free_firmware_update_job(cFirmwareUpdateJob* job);

// The process-wide update mutex that the worker holds for the whole update; null when there is none.
std::mutex* firmware_update_mutex();
void set_firmware_update_mutex(std::mutex* mutex);
