// The firmware update of one device, run through the binding on a worker thread of its own. The worker
// talks to the dialog only by posted messages: WM_FWUPDATE_START, the progress callback's
// WM_FWUPDATE_PROGRESS and WM_FWUPDATE_TEXT, and WM_FWUPDATE_DONE at the end.
#pragma once
#include <cstdint>
#include <string>

#include "passthru/common/firmware_update_progress.h"

class j2534device;

// What the worker is handed; it frees it. The window comes first: the progress callback reads it.
struct cReflashJob : cUpdateWindowJob {
    std::wstring address;
    const j2534device* binding;
};

// The thread body: WM_FWUPDATE_START, the update, then WM_FWUPDATE_DONE with the update's status as
// lparam and, when it failed, the library's last-error text as the message's text. Frees the job and
// returns 0.
uint32_t reflash_worker(cReflashJob* job);

// What the "Error!" box of a failed update says: the library's text, or, when it gave none, the status.
std::wstring update_failure_text(int32_t status, const std::wstring* library_text);
