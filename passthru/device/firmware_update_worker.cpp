/*
 * Runs one firmware update on the worker thread. It takes the published mutex, opens the device by
 * name when the job carries none, and runs update_device_firmware with progress posted to the
 * job's window. It logs any error, posts the done message, then destroys the device and frees the
 * job before it unlocks.
 */
#include "passthru/device/firmware_update_worker.h"

#include <atomic>
#include <exception>

#include "passthru/common/debug_log.h"
#include "passthru/common/errors.h"
#include "passthru/common/text.h"
#include "passthru/device/device.h"
#include "passthru/device/firmware_update.h"

namespace {

std::atomic<std::mutex*> update_mutex{nullptr};

void log_worker_error(const std::wstring& text)
{
    log_line(L"   firmware update failed: '%s'", text);
}

} // namespace

std::mutex* firmware_update_mutex()
{
    return update_mutex.load();
}

void set_firmware_update_mutex(std::mutex* mutex)
{
    update_mutex.store(mutex);
}

uint32_t firmware_update_worker(cFirmwareUpdateJob* job)
{
    // The mutex is read once, so the same one is unlocked even if another is published meanwhile.
    std::mutex* const mutex = firmware_update_mutex();
    if (mutex != nullptr)
        mutex->lock();
    const vz::platform::WindowHandle window = job->window;
    cPassThruDevice* device = job->device;
    try {
        if (device == nullptr) {
            device = new cPassThruDevice(0, 0, job->name);
            device->link.start(job->name);
        }
        // The job is passed as its window record, which firmware_update_progress reads back from
        // the user data. Each pass posts the start message just before its plan runs.
        update_device_firmware(*device, firmware_update_progress, static_cast<cUpdateWindowJob*>(job),
                               [window] { vz::platform::post_message(window, WM_FWUPDATE_START); });
    } catch (const valdraErrorBase& e) {
        log_worker_error(e.frozen_text());
    } catch (const std::exception& e) {
        log_worker_error(to_wide(e.what()));
    } catch (...) {
        log_worker_error(L"unknown");
    }
    // This is posted on success and on failure alike, so the dialog always ends.
    vz::platform::post_message(window, WM_FWUPDATE_DONE, 100, 0);
    if (device != nullptr) {
        // A failing close is logged, so the delete, the job's release and the unlock still happen.
        try {
            device->state.connection_broken();
        } catch (...) {
            log_worker_error(L"the device could not be closed");
        }
        delete_device(device);
    }
    free_firmware_update_job(job);
    // The unlock comes last: the dialog's OnFwUpdateDone gets the mutex only after the device is
    // gone and the job is freed.
    if (mutex != nullptr)
        mutex->unlock();
    return 0;
}

void free_firmware_update_job(cFirmwareUpdateJob* job)
{
    delete job;
}
