/*
 * Turns the update's progress callback into messages posted to the job's window, and maps byte
 * counts to the progress bar's position.
 */
#include "passthru/device/firmware_update_progress.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "passthru/common/text.h"

int32_t firmware_update_progress(void* user_data, const char* status_text, uint32_t done, uint32_t total)
{
    // The user data must point at a record that starts with cUpdateWindowJob.
    const vz::platform::WindowHandle window = static_cast<const cUpdateWindowJob*>(user_data)->window;
    vz::platform::post_message(window, WM_FWUPDATE_PROGRESS, done, total);
    std::unique_ptr<std::wstring> text;
    try {
        // When allocation fails the text stays null, and OnFwUpdateText then skips it.
        text = std::make_unique<std::wstring>(to_wide(status_text != nullptr ? status_text : ""));
    } catch (const std::bad_alloc&) {
        // The window is told that there is no text.
    }
    // A post that fails frees the text with the message.
    return vz::platform::post_text_message(window, WM_FWUPDATE_TEXT, std::move(text)) ? 1 : 0;
}

int firmware_progress_position(uintptr_t done, intptr_t total)
{
    if (total <= 0)
        return 0;
    // For 3000 of 12000 bytes this gives 25.
    const double percent = static_cast<double>(done) / static_cast<double>(total) * 100.0;
    return static_cast<int>(std::clamp(percent, 0.0, 100.0));
}
