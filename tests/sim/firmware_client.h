// The library's side of a simulated device at the lowest level: a socket connection that asks for
// exclusive use and then exchanges frames, for tests of the device's command set.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "passthru/protocol/wire_protocol.h"
#include "sim/slp_codec.h"

namespace vz::test {

using vz::sim::Frame;

// A request from the PC: the header, then the body words.
inline Frame request_frame(uint16_t command, cValdraAddress to, uint16_t tid,
                           std::initializer_list<uint32_t> body = {})
{
    // Sized for the header plus four bytes per body word. For three words that is header_size +
    // 12, with the words written in order right after the header.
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
    // The return value is read as signed, so negative statuses compare as they were sent.
    return static_cast<int32_t>(wire::get_u32(reply.data() + wire::off_retval));
}

// The payload of a reply: its bytes from 20 on.
inline Frame reply_payload(const Frame& reply)
{
    // Everything from byte 20 to the end, and empty when the reply is exactly 20 bytes.
    return Frame(reply.begin() + wire::off_payload, reply.end());
}

// One thread may send while another receives.
class FirmwareClient {
public:
    explicit FirmwareClient(const std::string& path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // A path that does not fit sun_path together with its terminating NUL leaves fd_ at -1, so
        // opened() reports false.
        if (path.size() >= sizeof address.sun_path)
            return;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            return;
        // The handshake sends 'D' and needs a single 0 byte back. Any other byte, a failed connect
        // or send, or silence past read_exactly's 5 s wait closes the socket and leaves fd_ at -1.
        uint8_t answer = 0xFF;
        const char open = 'D';
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::send(fd_, &open, 1, MSG_NOSIGNAL) != 1 || !read_exactly(&answer, 1) || answer != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    FirmwareClient(const FirmwareClient&) = delete;
    FirmwareClient& operator=(const FirmwareClient&) = delete;
    ~FirmwareClient()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    bool opened() const { return fd_ >= 0; }

    bool send(const Frame& payload)
    {
        const Frame wire = vz::sim::slp_encode(payload);
        // MSG_NOSIGNAL makes a write to a peer that has gone fail with an error rather than raise
        // SIGPIPE. A partial send counts as failure.
        return fd_ >= 0 && ::send(fd_, wire.data(), wire.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(wire.size());
    }

    // The next frame from the device, or none within `timeout`.
    std::optional<Frame> receive(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // Frames already cut from earlier reads are returned first, without touching the socket.
        while (ready_.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // The time left is recomputed on every pass, so a poll that times out or is
            // interrupted loops back until the deadline passes.
            if (fd_ < 0 || left.count() < 0)
                return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            uint8_t buffer[8192];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            // A closed connection or a read error ends the wait at once;
            // UnplugWhileTheLibraryWaits relies on this.
            if (n <= 0)
                return std::nullopt;
            // One read may hold several frames or part of one. The cutter queues each complete
            // frame and keeps the rest for the next read.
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
    bool read_exactly(uint8_t* data, size_t length)
    {
        while (length > 0) {
            pollfd p{fd_, POLLIN, 0};
            // Each wait for more bytes is bounded by 5 s, independent of the caller's timeout.
            if (::poll(&p, 1, 5000) <= 0)
                return false;
            const ssize_t n = ::recv(fd_, data, length, 0);
            if (n <= 0)
                return false;
            data += n;
            length -= static_cast<size_t>(n);
        }
        return true;
    }

    int fd_ = -1;
    // The cutter is bounded by the largest frame the device sends.
    vz::sim::SlpFrameCutter cutter_{vz::sim::device_frame_max};
    std::deque<Frame> ready_;
};

} // namespace vz::test
