// The frame that every export runs in: the process-wide export lock, log setup, the "No error in"
// text, the entry line, binding of the threads library, one error guard that turns errors into
// status codes and last-error texts.
#pragma once
#include <cstdint>
#include <exception>
#include <string>

#include "passthru/api/export_lock.h"
#include "passthru/api/globals.h"
#include "velkqx32.h"
#include "passthru/common/errors.h"
#include "passthru/common/j2534_names.h"
#include "passthru/common/settings.h"
#include "passthru/common/thread_library.h"
#include "platform/clock.h"
#include "platform/registry.h"

class cPassThruChannel;

enum class ClosingLine {
    plain,  // "   Returning %s '%s'"
    timed,  // "   %0.3fs Returning %s '%s'" (read and write)
    open,   // "   E1 ..." for a library error, "   E2 ..." for another exception
};

struct cExportSpec {
    const wchar_t* name;               // the export's name, for "No error in %s()"
    ClosingLine closing = ClosingLine::plain;
    bool bind_before_entry = false;    // PassThruReadMsgs binds before its entry line
    bool flush_after_entry = false;    // PassThruClose flushes its entry line
    bool sets_time_base = false;       // PassThruOpen
    // Runs inside an incoming-message callback too (PassThruReadMsgs, on the callback's channel).
    bool callable_in_callback = false;
};

// The last-error texts. Each thread keeps the text of its own latest call; the process keeps the
// latest text of any thread, which a thread that has made no call yet reads. Calls made inside an
// incoming-message callback keep theirs to the callback's thread.
void set_last_error(std::wstring text);
// The text PassThruGetLastError returns on the calling thread.
std::wstring last_error_text();

uint32_t status_from_valdra_error(valdraErrorBase& error);
uint32_t status_from_std_exception(const std::exception& exception);
// Anything thrown that is not a standard exception: ERR_FAILED with a text that says so.
uint32_t status_from_unknown_exception();

// True when the export may run where it is called; otherwise `refuse_export` raises ERR_FAILED with
// the text that says why.
bool export_admitted(const cExportSpec& spec, ExportAccess access);
[[noreturn]] void refuse_export(const cExportSpec& spec, ExportAccess access);
// A call that comes once the library's state went at exit: ERR_FAILED, the text kept to its thread,
// nothing logged.
uint32_t refuse_after_end(const cExportSpec& spec) noexcept;

// The undo of an export after an error; an error of its own leaves the export's code as it is.
template <class Undo>
void run_undo(Undo& undo) noexcept
{
    try {
        undo();
    } catch (...) {
    }
}

// The common checks, each throwing its error with the system's text. The handle lookups wait for
// another thread's call that waits for the same device's answers (a call sends to the device only
// after it), or end that wait first when the call removes its channel or device.
// A handle of an LP64 host that does not fit in 32 bits names nothing: refused as an unknown one.
cPassThruDevice* checked_device(uint64_t device_id, OtherCallWaits other = OtherCallWaits::wait_out);
// Inside an incoming-message callback only the callback's own channel is found, without the map.
cPassThruChannel* checked_channel(uint64_t channel_id, OtherCallWaits other = OtherCallWaits::wait_out);
// The same without waiting for other calls: for PassThruReadMsgs, which sends nothing to the device.
cPassThruChannel* found_channel(uint64_t channel_id);
// The device (of a DeviceID, or a channel's device) must be DEVICE_CONNECTED.
void check_device_connected(cPassThruDevice* device);
constexpr bool fits_handle(uint64_t handle)
{
    return handle <= 0xFFFFFFFFu;
}
// The channel must have its pins (set at connect or by the pin configuration).
void check_channel_pins(cPassThruChannel* channel);
void check_not_null(const void* pointer, const wchar_t* name);
void check_null(const void* pointer, const wchar_t* name);

// For exports whose work is not part of this build yet: ERR_NOT_SUPPORTED with a clear text.
[[noreturn]] void throw_not_built(const wchar_t* export_name);

void write_closing_line(const cExportSpec& spec, uint32_t code, bool library_error);

// Runs one export under the process-wide lock. `entry` writes the entry line (called only while the
// log is on); `work` does the checks and the work and returns the status; `undo` runs after an error,
// before the code returns.
template <class Entry, class Work, class Undo>
int32_t run_export(const cExportSpec& spec, Entry&& entry, Work&& work, Undo&& undo) noexcept
{
    const cExportLock lock;
    if (library_ended())
        return static_cast<int32_t>(refuse_after_end(spec));
    const bool admitted = export_admitted(spec, lock.access());
    const cDebugLog::cCallRecord log_record;
    // One reading of each hive serves all of the call's settings.
    const vz::platform::RegistryReadScope registry_reads;
    try {
        open_debug_log();
        if (spec.sets_time_base && admitted && log_time_base == 0)
            log_time_base = vz::platform::tick_count_ms();
        try {
            set_last_error(std::wstring(L"No error in ") + spec.name + L"()");
            if (spec.bind_before_entry)
                load_pthreads();
            if (debug_log_on()) {
                entry();
                if (spec.flush_after_entry)
                    debug_log().flush();
            }
            if (!spec.bind_before_entry)
                load_pthreads();
            if (!admitted)
                refuse_export(spec, lock.access());
            return static_cast<int32_t>(work());
        } catch (valdraErrorBase& error) {
            const uint32_t code = status_from_valdra_error(error);
            write_closing_line(spec, code, true);
            if (admitted)
                run_undo(undo);
            return static_cast<int32_t>(code);
        } catch (const std::exception& exception) {
            const uint32_t code = status_from_std_exception(exception);
            write_closing_line(spec, code, false);
            if (admitted)
                run_undo(undo);
            return static_cast<int32_t>(code);
        } catch (...) {
            const uint32_t code = status_from_unknown_exception();
            write_closing_line(spec, code, false);
            if (admitted)
                run_undo(undo);
            return static_cast<int32_t>(code);
        }
    } catch (...) {
        // Nothing may leave an exported C function; the log could not be written.
        return static_cast<int32_t>(status_from_unknown_exception());
    }
}

template <class Entry, class Work>
int32_t run_export(const cExportSpec& spec, Entry&& entry, Work&& work) noexcept
{
    return run_export(spec, entry, work, [] {});
}
