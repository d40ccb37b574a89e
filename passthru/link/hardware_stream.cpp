/*
 * Opens the USB interface found for the instance id within the device-answer time and marks the
 * stream running only after that succeeds. A failure raises an error naming its cause, or logs it
 * and raises a general failure, leaving the stream stopped.
 */
#include "passthru/link/hardware_stream.h"

#include <cerrno>

#include "passthru/common/debug_log.h"
#include "passthru/common/errors.h"
#include "passthru/common/text.h"
#include "passthru/common/timing.h"
#include "passthru/link/node_failure.h"

void cHardwareStream::initialize(const std::wstring& instance_id)
{
    if (running.load())
        log_line(L"    cHardwareStream::initialize called when already running");
    const auto found = vz::platform::find_device_interface(instance_id);
    const std::string path = found ? found->path : std::string();
    if (!found || !handle.open(path, static_cast<int>(timing().device_answer_ms))) {
        // A missing interface counts as ENOENT, since there is no handle to ask.
        const int error = found ? handle.last_error() : ENOENT;
        if (names_its_cause(error))
            throw_unreachable_node(error, path);
        log_system_error(error);
        throw valdraError(nullptr) << wformat_of(L"   !!Failed to open device at path '%s'", to_wide(path));
    }
    running.store(1);
}

void cHardwareStream::dump_stats(std::wostream& out)
{
    write_stream_totals(out, L"  USB Serial port has seen:", bytes_tx.load(), bytes_rx.load());
}
