// What the USB stream and the Bluetooth serial-port stream share: a descriptor whose blocking reads
// and writes the stream's close wakes, byte totals, and their statistics.
#pragma once
#include <atomic>
#include <cstdint>
#include <ostream>

#include "passthru/common/lock.h"
#include "passthru/link/link_stream.h"
#include "platform/wakeable_stream.h"

class cFIFO;

// The most that one stream read returns.
inline constexpr uint32_t stream_read_size = 8192;

// "<caption>" then the totals line (TX first), as every stream writes its statistics.
void write_stream_totals(std::wostream& out, const wchar_t* caption, uint32_t tx, uint32_t rx);

// Logs an I/O failure with the system's text for it.
void log_system_error(int error);

class cPolledStream : public Lock, public cLinkStream {
public:
    // The bytes written, 0 when the stream was closed meanwhile, -1 on an error or when not running.
    int32_t write(const uint8_t* buffer, uint32_t length) override;
    // Reads at most `stream_read_size` bytes: the count, 0 when closed meanwhile, -1 on an error
    // (the device is gone) or when not running.
    int32_t read(uint8_t* buffer) override;
    // When running: wakes a pending read or write and closes the descriptor.
    void close() override;

    cFIFO* const link;
    std::atomic<uint8_t> running{0};
    std::atomic<uint32_t> bytes_rx{0};
    std::atomic<uint32_t> bytes_tx{0};

protected:
    cPolledStream(cFIFO* owner_link, vz::platform::WakeableStream& handle) : link(owner_link), handle_(handle) {}
    ~cPolledStream() override = default;

private:
    vz::platform::WakeableStream& handle_;
};
