#include "passthru/api/export_frame.h"

#include "passthru/channels/channel_base.h"
#include "passthru/channels/incoming_callback_scope.h"
#include "passthru/common/text.h"
#include "passthru/device/device.h"

std::wstring& last_error_text()
{
    // Only PassThruReadMsgs and PassThruGetLastError run in a callback: they must not write the text
    // that another thread's export is writing meanwhile.
    thread_local std::wstring callback_text = L"No Error";
    if (incoming_callback_channel() != nullptr)
        return callback_text;
    return globals().last_error;
}

uint32_t status_from_valdra_error(valdraErrorBase& error)
{
    last_error_text() = error.reported_text();
    if (error.disconnect && error.device != nullptr)
        error.device->state.connection_broken();
    return error.code;
}

uint32_t status_from_std_exception(const std::exception& exception)
{
    last_error_text() = L"System error '" + to_wide(exception.what()) + L"'";
    return ERR_FAILED;
}

uint32_t status_from_unknown_exception()
{
    try {
        last_error_text() = L"System error 'unknown exception'";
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
    const std::wstring& text = last_error_text();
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

cPassThruDevice* checked_device(uint32_t device_id)
{
    cPassThruDevice* device = find_device(device_id);
    if (device == nullptr)
        throw j2534Error(nullptr, ERR_INVALID_DEVICE_ID) << wformat_of(L"DeviceID %ld is invalid", device_id);
    return device;
}

cPassThruChannel* checked_channel(uint32_t channel_id)
{
    // Other threads change the map meanwhile; the dispatch that runs the callback keeps its channel.
    if (cPassThruChannel* own = incoming_callback_channel()) {
        if (own->channel_id != channel_id)
            throw j2534Error(nullptr, ERR_FAILED)
                << wformat_of(L"ChannelID %ld is not the channel of this incoming-message callback", channel_id);
        return own;
    }
    cPassThruChannel* channel = find_channel(channel_id);
    if (channel == nullptr)
        throw j2534Error(nullptr, ERR_INVALID_CHANNEL_ID) << wformat_of(L"ChannelID %ld is invalid", channel_id);
    return channel;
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
