#include "passthru/api/export_frame.h"

#include <mutex>

#include "passthru/common/text.h"
#include "passthru/device/channel_base.h"
#include "passthru/device/device.h"
#include "passthru/device/incoming_callback_scope.h"

namespace {

struct cThreadLastError {
    bool called = false;
    std::wstring text;
};

cThreadLastError& thread_last_error()
{
    thread_local cThreadLastError own;
    return own;
}

// Guards the process's text: calls of several threads end at once while others wait.
std::mutex& process_text_lock()
{
    static std::mutex lock;
    return lock;
}

// After the lock was let go: the library's state may have gone at exit meanwhile, and nothing of it
// may be looked up again.
void check_state_left()
{
    if (library_ended())
        throw j2534Error(nullptr, ERR_FAILED) << L"The process ends: the library's state is gone";
}

} // namespace

void set_last_error(std::wstring text)
{
    cThreadLastError& own = thread_last_error();
    own.called = true;
    if (incoming_callback_channel() == nullptr) {
        const std::lock_guard<std::mutex> hold(process_text_lock());
        // Once the library's state went at exit, the process's text is gone with it.
        if (!library_ended())
            globals().last_error = text;
    }
    own.text = std::move(text);
}

std::wstring last_error_text()
{
    const cThreadLastError& own = thread_last_error();
    if (own.called)
        return own.text;
    const std::lock_guard<std::mutex> hold(process_text_lock());
    return library_ended() ? std::wstring(L"No Error") : globals().last_error;
}

uint32_t refuse_after_end(const cExportSpec& spec) noexcept
{
    try {
        set_last_error(wfmt(L"%s() called after the library's end at exit", spec.name));
    } catch (...) {
        // The code alone must do.
    }
    return ERR_FAILED;
}

uint32_t status_from_valdra_error(valdraErrorBase& error)
{
    set_last_error(error.reported_text());
    if (error.disconnect && error.device != nullptr)
        error.device->state.connection_broken();
    return error.code;
}

uint32_t status_from_std_exception(const std::exception& exception)
{
    set_last_error(L"System error '" + to_wide(exception.what()) + L"'");
    return ERR_FAILED;
}

uint32_t status_from_unknown_exception()
{
    try {
        set_last_error(L"System error 'unknown exception'");
    } catch (...) {
        // Not even the text could be made: the code alone must do.
    }
    return ERR_FAILED;
}

bool export_admitted(const cExportSpec& spec, ExportAccess access)
{
    switch (access) {
    case ExportAccess::locked:
        return true;
    case ExportAccess::incoming_callback:
        return spec.callable_in_callback;
    case ExportAccess::nested:
        break;
    }
    return false;
}

void refuse_export(const cExportSpec& spec, ExportAccess access)
{
    // The lock is not taken twice on one thread, and a callback must not wait for a caller that may
    // itself be waiting for the callback's thread.
    if (access == ExportAccess::incoming_callback)
        throw j2534Error(nullptr, ERR_FAILED)
            << wformat_of(L"%s() is not allowed in the incoming-message callback", spec.name);
    throw j2534Error(nullptr, ERR_FAILED) << wformat_of(L"%s() called inside another call of this library", spec.name);
}

void write_closing_line(const cExportSpec& spec, uint32_t code, bool library_error)
{
    if (!debug_log_on())
        return;
    const J2534Status status{static_cast<int32_t>(code)};
    const std::wstring text = last_error_text();
    switch (spec.closing) {
    case ClosingLine::plain:
        log_line(L"   Returning %s '%s'", status, text);
        break;
    case ClosingLine::timed:
        log_line(L"   %0.3fs Returning %s '%s'", log_seconds(), status, text);
        break;
    case ClosingLine::open:
        log_line(library_error ? L"   E1 Returning %s '%s'" : L"   E2 Returning %s '%s'", status, text);
        break;
    }
    debug_log().flush();
}

cPassThruDevice* checked_device(uint64_t device_id, OtherCallWaits other)
{
    for (;;) {
        cPassThruDevice* device = fits_handle(device_id) ? find_device(static_cast<uint32_t>(device_id)) : nullptr;
        if (device == nullptr)
            throw j2534Error(nullptr, ERR_INVALID_DEVICE_ID) << wformat_of(L"DeviceID %ld is invalid", device_id);
        // After a wait the device may be gone: it is looked up again.
        if (!settle_answer_wait(device, other))
            return device;
        check_state_left();
    }
}

cPassThruChannel* found_channel(uint64_t channel_id)
{
    // Other threads change the map meanwhile; the dispatch that runs the callback keeps its channel.
    if (cPassThruChannel* own = incoming_callback_channel()) {
        if (own->channel_id != channel_id)
            throw j2534Error(nullptr, ERR_FAILED)
                << wformat_of(L"ChannelID %ld is not the channel of this incoming-message callback", channel_id);
        return own;
    }
    cPassThruChannel* channel = fits_handle(channel_id) ? find_channel(static_cast<uint32_t>(channel_id)) : nullptr;
    if (channel == nullptr)
        throw j2534Error(nullptr, ERR_INVALID_CHANNEL_ID) << wformat_of(L"ChannelID %ld is invalid", channel_id);
    return channel;
}

cPassThruChannel* checked_channel(uint64_t channel_id, OtherCallWaits other)
{
    for (;;) {
        cPassThruChannel* channel = found_channel(channel_id);
        if (!settle_answer_wait(channel->device, other, channel))
            return channel;
        check_state_left();
    }
}

void check_device_connected(cPassThruDevice* device)
{
    if (device == nullptr || !device->state.connected())
        throw j2534Error(device, ERR_DEVICE_NOT_CONNECTED) << device_not_connected_text;
}

void check_channel_pins(cPassThruChannel* channel)
{
    if (channel->pins.none())
        throw j2534Error(channel->device, ERR_PIN_INVALID) << L"Need to set J1962_PINS first";
}

void check_not_null(const void* pointer, const wchar_t* name)
{
    if (pointer == nullptr)
        throw j2534Error(nullptr, ERR_NULL_PARAMETER) << wformat_of(L"Parameter %s cannot be NULL", name);
}

void check_null(const void* pointer, const wchar_t* name)
{
    if (pointer != nullptr)
        throw j2534Error(nullptr, ERR_FAILED) << wformat_of(L"Parameter %s must be NULL", name);
}

void throw_not_built(const wchar_t* export_name)
{
    throw j2534Error(nullptr, ERR_NOT_SUPPORTED)
        << wformat_of(L"%s() is not available in this build yet", export_name);
}
