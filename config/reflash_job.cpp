/*
 * Runs one firmware update on a worker thread and turns its outcome into the dialog's messages and
 * error text. The worker owns the job, reports only by posting to the window, and reads the
 * library's last error right after a failed call.
 */
#include "config/reflash_job.h"

#include <memory>
#include <sstream>

#include "apigate.h"
#include "config/device_details.h"
#include "passthru/common/j2534_names.h"
#include "passthru/common/text.h"

using namespace vz::platform;

uint32_t reflash_worker(cReflashJob* job)
{
    const std::unique_ptr<cReflashJob> owned(job);
    const WindowHandle window = job->window;
    const std::string address = to_narrow(job->address);
    post_message(window, WM_FWUPDATE_START);
    // Without the update export the status stays ERR_NOT_SUPPORTED, so the done message still
    // reports a failure.
    int32_t status = ERR_NOT_SUPPORTED;
    std::unique_ptr<std::wstring> error;
    if (job->binding->PassThruFirmwareUpdate != nullptr)
        status = job->binding->PassThruFirmwareUpdate(address.c_str(), firmware_update_progress,
                                                      static_cast<cUpdateWindowJob*>(job));
    // Read on this thread, right after the call whose error it describes.
    if (status != STATUS_NOERROR)
        error = std::make_unique<std::wstring>(library_last_error(*job->binding));
    // The error text is moved into the posted message, and stays null on success.
    Message done{.id = WM_FWUPDATE_DONE, .wparam = 0, .lparam = status, .text = std::move(error), .device_path = {}};
    post_message(window, std::move(done));
    return 0;
}

std::wstring update_failure_text(int32_t status, const std::wstring* library_text)
{
    // An empty library text counts as none, giving "The firmware update failed: " followed by the
    // status as write_j2534_status writes it.
    if (library_text != nullptr && !library_text->empty())
        return *library_text;
    std::wostringstream text;
    text << L"The firmware update failed: ";
    write_j2534_status(text, status);
    return text.str();
}
