// The library's side of a simulated device at the lowest level: a socket connection that asks for
// exclusive use and then exchanges frames, for tests of the device's command set.
#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <optional>
#include <string>

#include "passthru/protocol/wire_protocol.h"
#include "sim/slp_codec.h"
#include "support/unix_stream_client.h"

namespace vz::test {

using vz::sim::Frame;

// A request from the PC: the header, then the body words.
inline Frame request_frame(uint16_t command, cValdraAddress to, uint16_t tid,
                           std::initializer_list<uint32_t> body = {})
{
    Frame frame(wire::header_size + 4 * body.size(), 0);
    wire::cWireHeader header;
    header.destination = to;
    header.source = wire::pc_address;
    header.command = command;
    header.maj_tid = tid;
    header.write(frame.data());
    size_t at = wire::header_size;
    for (const uint32_t word : body) {
        wire::put_u32(frame.data() + at, word);
        at += 4;
    }
    return frame;
}

inline int32_t reply_status(const Frame& reply)
{
    return static_cast<int32_t>(wire::get_u32(reply.data() + wire::off_retval));
}

// The payload of a reply: its bytes from 20 on.
inline Frame reply_payload(const Frame& reply)
{
    return Frame(reply.begin() + wire::off_payload, reply.end());
}

// One thread may send while another receives.
class FirmwareClient {
public:
    using Clock = UnixStreamClient::Clock;

    explicit FirmwareClient(const std::string& path) : socket_(path)
    {
        uint8_t answer = 0xFF;
        const char open = 'D';
        if (!socket_.send(&open, 1) || !read_exactly(&answer, 1, Clock::now() + std::chrono::seconds(5)) ||
            answer != 0)
            socket_.close();
    }

    bool opened() const { return socket_.connected(); }

    bool send(const Frame& payload)
    {
        const Frame wire = vz::sim::slp_encode(payload);
        return socket_.send(wire.data(), wire.size());
    }

    // The next frame from the device, or none within `timeout`.
    std::optional<Frame> receive(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        const auto deadline = Clock::now() + timeout;
        while (ready_.empty()) {
            uint8_t buffer[8192];
            const ssize_t n = socket_.receive(buffer, sizeof buffer, deadline);
            if (n <= 0)
                return std::nullopt;
            cutter_.feed(buffer, static_cast<size_t>(n), [&](Frame&& frame) { ready_.push_back(std::move(frame)); });
        }
        Frame frame = std::move(ready_.front());
        ready_.pop_front();
        return frame;
    }

    std::optional<Frame> transact(const Frame& request, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        if (!send(request))
            return std::nullopt;
        return receive(timeout);
    }

private:
    bool read_exactly(uint8_t* data, size_t length, Clock::time_point deadline)
    {
        while (length > 0) {
            const ssize_t n = socket_.receive(data, length, deadline);
            if (n <= 0)
                return false;
            data += n;
            length -= static_cast<size_t>(n);
        }
        return true;
    }

    UnixStreamClient socket_;
    vz::sim::SlpFrameCutter cutter_{vz::sim::device_frame_max};
    std::deque<Frame> ready_;
};

} // namespace vz::test
