/*
 * Shows the progress of one device's firmware update, which runs on a worker thread that
 * OnInitDialog starts with the device and a job record. The worker posts start, text, progress and
 * done messages to the dialog. The dialog's mutex is published through set_firmware_update_mutex,
 * so the worker holds it for the whole of its run. OnFwUpdateDone waits on that mutex before it
 * ends the dialog, and OK or Cancel close the dialog only after the done message.
 */
#include "passthru/device/firmware_update_dialog.h"

#include <algorithm>
#include <system_error>

#include "passthru/common/errors.h"
#include "passthru/common/format.h"
#include "passthru/common/text.h"

#include "passthru/device/device.h"
#include "passthru/device/firmware_update_worker.h"

using namespace vz::platform;

CFirmwareUpdate::CFirmwareUpdate(Dialog* parent, std::wstring device_name, cPassThruDevice* device)
    : Dialog(dialog_template(), parent), device_(device), device_name_(std::move(device_name)),
      update_mutex_(std::make_unique<std::mutex>())
{
    // The mutex is published here, before any worker exists, so the worker finds it when it
    // starts.
    set_firmware_update_mutex(update_mutex_.get());
    on_message(WM_FWUPDATE_START, [this](Message&) { return OnFwUpdateStart(); });
    on_message(WM_FWUPDATE_TEXT, [this](Message& message) { return OnFwUpdateText(message); });
    on_message(WM_FWUPDATE_PROGRESS,
               [this](Message& message) { return OnFwUpdateProgress(message.wparam, message.lparam); });
    on_message(WM_FWUPDATE_DONE, [this](Message&) { return OnFwUpdateDone(); });
    // Before the done message these commands do nothing, which keeps the dialog open while the
    // update runs.
    on_command(kIdOk, [this] { ignore_until_done(kIdOk); });
    on_command(kIdCancel, [this] { ignore_until_done(kIdCancel); });
}

CFirmwareUpdate::~CFirmwareUpdate()
{
    if (worker_.joinable())
        worker_.join();
    // A dialog that never ran still owns the device it was given.
    if (device_ != nullptr) {
        device_->state.connection_broken();
        delete_device(device_);
    }
    // Another dialog may have published its own mutex since, so the global is cleared only when it
    // still holds this one.
    if (firmware_update_mutex() == update_mutex_.get())
        set_firmware_update_mutex(nullptr);
}

DialogTemplate CFirmwareUpdate::dialog_template()
{
    DialogTemplate t;
    t.caption = L"Updating Firmware";
    t.width = 316;
    t.height = 41;
    t.closes_itself = true;
    t.controls = {
        {ControlKind::static_text, IDC_FWUPDATE_TEXT, 7, 7, 302, 8, L"Static", 0},
        {ControlKind::progress_bar, IDC_FWUPDATE_PROGRESS, 7, 19, 302, 15, L"", control_style::border},
    };
    return t;
}

bool CFirmwareUpdate::OnInitDialog()
{
    progress_bar(IDC_FWUPDATE_PROGRESS).set_position(0);
    control(IDC_FWUPDATE_TEXT).set_text(L"Updating Velkordrive firmware:");
    bring_to_top();
    // Job and device stay the dialog's until the worker holds them: when no thread can be made, the job
    // is freed here and the device goes with the dialog.
    std::unique_ptr<cFirmwareUpdateJob, void (*)(cFirmwareUpdateJob*)> job(
        new cFirmwareUpdateJob{{handle()}, device_name_, device_}, &free_firmware_update_job);
    try {
        // The lambda takes the raw pointer, and the worker frees the job itself. When the thread
        // cannot be made, the unique_ptr frees the job, `device_` is kept, and the destructor
        // later destroys the device.
        worker_ = std::thread([taken = job.get()] { firmware_update_worker(taken); });
    } catch (const std::system_error& error) {
        throw valdraError(nullptr) << wformat_of(L"Cannot start the firmware update: %s", to_wide(error.what()));
    }
    // Ownership passes only once the thread is running: from here the worker owns both the job and
    // the device.
    job.release();
    device_ = nullptr;
    return true;
}

intptr_t CFirmwareUpdate::OnFwUpdateStart()
{
    progress_bar(IDC_FWUPDATE_PROGRESS).set_position(0);
    control(IDC_FWUPDATE_TEXT).set_text(L"Starting Firmware Update");
    control(IDC_FWUPDATE_TEXT).show();
    progress_bar(IDC_FWUPDATE_PROGRESS).show();
    return 0;
}

intptr_t CFirmwareUpdate::OnFwUpdateText(Message& message)
{
    // The text goes with the message.
    if (message.text)
        control(IDC_FWUPDATE_TEXT).set_text(*message.text);
    return 0;
}

intptr_t CFirmwareUpdate::OnFwUpdateProgress(uintptr_t done, intptr_t total)
{
    // The worker posts the bytes done as wparam and the total as lparam.
    progress_bar(IDC_FWUPDATE_PROGRESS).set_position(firmware_progress_position(done, total));
    return 0;
}

intptr_t CFirmwareUpdate::OnFwUpdateDone()
{
    control(IDC_FWUPDATE_TEXT).set_text(L"Almost finished....");
    // Setting this before the wait lets a later OK or Cancel close the dialog too.
    done_ = true;
    // The worker releases the mutex last, after the device is gone.
    std::lock_guard<std::mutex> worker_finished(*update_mutex_);
    end_dialog(kIdOk);
    return 0;
}

void CFirmwareUpdate::ignore_until_done(int result)
{
    if (done_)
        end_dialog(result);
}
