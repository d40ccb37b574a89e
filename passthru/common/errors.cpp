/*
 * Builds the library's error objects. Each constructor records a device pointer, a J2534 status
 * code and a disconnect flag. Optional text is appended to a wide stream, and refreeze copies the
 * stream into a fixed 128-character buffer after every append. reported_text then chooses what a
 * caller sees: the frozen text, the not-connected wording, or "Error" with the status number and
 * name. Device replies are decoded from fixed byte offsets, and a disconnect error may run a hook
 * that the device layer installs beforehand.
 */
#include "passthru/common/errors.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "passthru/common/debug_log.h"
#include "passthru/common/device_names.h"
#include "passthru/common/j2534_names.h"
#include "passthru/common/text.h"
#include "velkqx32.h"

namespace {

// Atomic so that set_disconnect_dump_hook and a disconnect error raised on another thread can
// store and load it concurrently; null means no dump is written.
std::atomic<DisconnectDumpHook> disconnect_dump_hook{nullptr};

constexpr size_t reply_status_offset = 12;
constexpr size_t reply_text_offset = 20;

// Reads bytes 12..15 as a little-endian value: 07 00 00 00 gives 7, and FF FF FF FF gives -1. A
// null reply, or one shorter than 16 bytes, gives 0.
int32_t reply_status(const uint8_t* reply, size_t length)
{
    if (reply == nullptr || length < reply_status_offset + 4)
        return 0;
    uint32_t status = 0;
    for (size_t i = 0; i < 4; ++i)
        status |= static_cast<uint32_t>(reply[reply_status_offset + i]) << (8 * i);
    return static_cast<int32_t>(status);
}

// The device's text ends at its NUL or at the end of the reply, whichever comes first.
std::string reply_text(const uint8_t* reply, size_t length)
{
    if (reply == nullptr || length <= reply_text_offset)
        return {};
    const auto* begin = reinterpret_cast<const char*>(reply + reply_text_offset);
    // A 24-byte reply with no NUL after byte 20 yields its last 4 bytes as text; a NUL at byte 22
    // yields 2 bytes.
    const size_t available = length - reply_text_offset;
    const void* nul = std::memchr(begin, '\0', available);
    return std::string(begin, nul ? static_cast<const char*>(nul) - begin : available);
}

} // namespace

void set_disconnect_dump_hook(DisconnectDumpHook hook)
{
    disconnect_dump_hook.store(hook);
}

DisconnectDumpHook current_disconnect_dump_hook()
{
    return disconnect_dump_hook.load();
}

valdraErrorBase::valdraErrorBase(cPassThruDevice* dev, uint32_t status, uint8_t disconnected)
    : device(dev), disconnect(disconnected), code(status)
{
}

valdraErrorBase::valdraErrorBase(const valdraErrorBase& other)
    : std::exception(other), device(other.device), disconnect(other.disconnect), code(other.code)
{
    // Only the frozen text comes across, so the copy's message stream starts empty. A later append
    // to the copy refreezes from that empty stream and replaces the copied text.
    std::copy(std::begin(other.text), std::end(other.text), std::begin(text));
}

valdraErrorBase& valdraErrorBase::operator<<(const boost::wformat& formatted)
{
    message << formatted;
    // Refreezing after every append keeps text matching the stream so far, so the error can be
    // thrown at any point in a chain of << calls.
    refreeze();
    return *this;
}

valdraErrorBase& valdraErrorBase::operator<<(const wchar_t* appended)
{
    message << appended;
    refreeze();
    return *this;
}

valdraErrorBase& valdraErrorBase::operator<<(const std::wstring& appended)
{
    message << appended;
    refreeze();
    return *this;
}

std::wstring valdraErrorBase::reported_text() const
{
    // Explicit text wins, even for a disconnect error.
    if (text[0] != L'\0')
        return frozen_text();
    // The state check's own words, for a lost link or a device that stopped answering.
    if (disconnect != 0 || code == ERR_DEVICE_NOT_CONNECTED)
        return device_not_connected_text;
    // For example, code 7 with no text gives "Error 7:" followed by j2534_status_name(7).
    std::wostringstream said;
    said << L"Error ";
    write_j2534_status(said, static_cast<int32_t>(code));
    return said.str();
}

const char* valdraErrorBase::what() const noexcept
{
    // Fixed and narrow; the detail lives only in the wide text.
    return "PassThru API error. Call GetErrString for details.";
}

void valdraErrorBase::refreeze()
{
    // Clearing first means a failed stream leaves an empty text, and a shorter message leaves no
    // tail of the previous one.
    std::fill(std::begin(text), std::end(text), L'\0');
    if (!message.good())
        return;
    const std::wstring whole = message.str();
    // Capacity less one keeps the last slot NUL, so a 200-character message freezes as its first
    // 127 characters.
    const size_t frozen = std::min(whole.size(), text_capacity - 1);
    std::copy_n(whole.begin(), frozen, text);
}

valdraError::valdraError(cPassThruDevice* dev) : valdraErrorBase(dev, 7, 0) {}

valdraError::valdraError(const uint8_t* reply, size_t reply_length, cPassThruDevice* dev)
    : valdraErrorBase(dev, 7, 0)
{
    const int32_t status = reply_status(reply, reply_length);
    // Only device status 1 is carried into code; every other status, including the 0 of a short
    // reply, becomes 7. The message still shows the device's own number.
    code = status == 1 ? 1 : 7;
    message << L"Firmware error ";
    write_device_status(message, status);
    message << L" '" << to_wide(reply_text(reply, reply_length)) << L"'";
    refreeze();
}

valdraErrorDisconnect::valdraErrorDisconnect(cPassThruDevice* dev) : valdraErrorBase(dev, 8, 1)
{
    // Loaded once so that the null check and the call use the same hook. The dump runs only with a
    // device, an installed hook and the debug log on.
    const DisconnectDumpHook hook = disconnect_dump_hook.load();
    if (dev != nullptr && hook != nullptr && debug_log_on())
        hook(dev);
}

valdraErrorThread::valdraErrorThread(cPassThruDevice* dev, int source_line, const char* function,
                                     int error_number)
    : valdraErrorBase(dev, 7, 0)
{
    char buffer[1024] = {};
    // This strerror_r form returns the text, which may or may not be in buffer, so the returned
    // pointer is used rather than buffer.
    const char* description = strerror_r(error_number, buffer, sizeof buffer);
    *this << wformat_of(L"%s%s(%d) %s() error %d '%s'", L"pt_vlenfifo", L".cpp", source_line,
                        to_wide(function ? function : ""), error_number,
                        to_wide(description ? description : ""));
}

// Carries the caller's status with no text, so reported_text gives "Error <n>:<name>" unless the
// flag or code says not connected.
j2534Error::j2534Error(cPassThruDevice* dev, uint32_t status) : valdraErrorBase(dev, status, 0) {}
