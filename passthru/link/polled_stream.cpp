#include "passthru/link/polled_stream.h"

#include "passthru/common/debug_log.h"
#include "passthru/common/format.h"
#include "passthru/common/record_texts.h"

void write_stream_totals(std::wostream& out, const wchar_t* caption, uint32_t tx, uint32_t rx)
{
    out << caption << L"\n" << wfmt(L"    Total bytes: %d TX / %d RX\n", tx, rx);
}

void log_system_error(int error)
{
    if (debug_log_on())
        log_line(L"%s", windows_error_text(error));
}

int32_t cPolledStream::write(const uint8_t* buffer, uint32_t length)
{
    if (!running.load())
        return -1;
    const long n = handle_.write(buffer, length);
    if (n > 0)
        bytes_tx += static_cast<uint32_t>(n);
    // A failure after the stream was closed is the close itself, not worth a line.
    else if (n < 0 && running.load())
        log_system_error(handle_.last_error());
    return static_cast<int32_t>(n);
}

int32_t cPolledStream::read(uint8_t* buffer)
{
    if (!running.load())
        return -1;
    const long n = handle_.read(buffer, stream_read_size);
    if (n > 0)
        bytes_rx += static_cast<uint32_t>(n);
    else if (n < 0 && running.load())
        log_system_error(handle_.last_error());
    return static_cast<int32_t>(n);
}

void cPolledStream::close()
{
    if (!running.exchange(0))
        return;
    // Wakes the pending calls first; the descriptor is closed once they have left it.
    LockGuard guard(*this);
    handle_.close();
}
