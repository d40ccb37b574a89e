// The raw transport: a client of the device socket that does no more than the wire needs, the floor that
// the library's figures are compared with. It opens the data connection, frames payloads with the 4-byte
// header of the frame layer, and cuts the frames that come back without copying them.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "passthru/protocol/wire_protocol.h"

namespace vz::bench {

// One frame from the device: its payload, valid until the next read.
struct DeviceFrame {
    const uint8_t* data = nullptr;
    size_t size = 0;
    uint16_t command() const { return wire::get_u16(data + wire::off_command); }
    uint16_t maj_tid() const { return wire::get_u16(data + wire::off_maj_tid); }
    uint16_t min_tid() const { return wire::get_u16(data + wire::off_min_tid); }
    uint32_t u32(size_t offset) const { return offset + 4 <= size ? wire::get_u32(data + offset) : 0; }
};

class RawDevice {
public:
    RawDevice() = default;
    RawDevice(const RawDevice&) = delete;
    RawDevice& operator=(const RawDevice&) = delete;
    ~RawDevice() { close(); }

    // Connects to the node and asks for the exclusive data connection; false when refused or absent.
    bool open(const std::string& path);
    void close();

    // Appends one frame of `payload` to the output; `flush` sends what was appended.
    void append(std::span<const uint8_t> payload);
    // Room for one frame of `length` payload bytes at the end of the output, its header written.
    uint8_t* append_frame(size_t length);
    bool flush();

    // A request of `command` to `to` with `body` after the 12-byte header; returns its transaction id.
    uint16_t request(cValdraAddress to, uint16_t command, std::span<const uint8_t> body = {});
    // Sends a request and waits for its reply (frames of other kinds that come meanwhile are skipped);
    // the reply's status, or -1 when none came in time.
    int64_t transact(cValdraAddress to, uint16_t command, std::span<const uint8_t> body = {});

    // The next frame, waiting at most until `deadline`; false when none came.
    bool next(DeviceFrame& frame, std::chrono::steady_clock::time_point deadline);

    uint16_t next_tid() { return tid_ = static_cast<uint16_t>(tid_ % 0xFFFF + 1); }

private:
    bool fill(std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    uint16_t tid_ = 0;
    std::vector<uint8_t> out_;
    static constexpr size_t in_capacity = 1 << 20;
    // Not cleared: a connection costs no more than the wire needs.
    std::unique_ptr<uint8_t[]> in_{new uint8_t[in_capacity]};
    size_t in_start_ = 0;
    size_t in_end_ = 0;
};

// Appends the cOutboundData frame of message `index` (counted from the end of the write, the last one 1)
// of write `tid`.
void append_outbound(RawDevice& device, cValdraAddress to, uint16_t tid, uint16_t index, uint32_t tx_flags,
                     uint32_t timeout, std::span<const uint8_t> data);

} // namespace vz::bench
