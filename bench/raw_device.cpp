/*
 * Speaks to a device node directly. open connects a Unix socket and does a one-byte handshake;
 * append_frame frames outgoing payloads into out_, and flush sends them together. Incoming bytes
 * collect in the fixed in_ buffer, from which next cuts length-prefixed frames in place. request
 * builds a header with a fresh transaction id and sends it at once, and transact then reads frames
 * until the matching reply or a deadline. A DeviceFrame points into in_, so it is valid only until
 * the next fill moves or overwrites those bytes.
 */
#include "bench/raw_device.h"

#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "passthru/protocol/outbound_data.h"
#include "platform/socket_io.h"
#include "platform/usb_device.h"
#include "sim/slp_codec.h"

namespace vz::bench {

namespace {

// Wait in milliseconds for the handshake answer; reply_wait bounds transact's wait for a reply.
constexpr int handshake_timeout_ms = 5000;
constexpr auto reply_wait = std::chrono::seconds(5);

} // namespace

bool RawDevice::open(const std::string& path)
{
    // Reopening first drops any earlier connection.
    close();
    sockaddr_un address{};
    if (!vz::platform::unix_socket_address(path, address))
        return false;
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return false;
    // The handshake is one connection_data byte out and one byte back; anything but open_accepted,
    // including no answer within handshake_timeout_ms, closes the socket.
    uint8_t answer = vz::platform::open_busy;
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        !vz::platform::send_all(fd_, &vz::platform::connection_data, 1) ||
        !vz::platform::receive_exactly(fd_, &answer, 1, handshake_timeout_ms) ||
        answer != vz::platform::open_accepted) {
        close();
        return false;
    }
    // Unread bytes from an earlier connection are discarded.
    in_start_ = in_end_ = 0;
    return true;
}

void RawDevice::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

uint8_t* RawDevice::append_frame(size_t length)
{
    const size_t at = out_.size();
    // Grows out_ by header plus payload and writes the payload length into the header; the
    // returned pointer is valid only until out_ grows again.
    out_.resize(at + vz::sim::slp_header_size + length);
    wire::slp_header_write(out_.data() + at, static_cast<uint16_t>(length));
    return out_.data() + at + vz::sim::slp_header_size;
}

void RawDevice::append(std::span<const uint8_t> payload)
{
    std::memcpy(append_frame(payload.size()), payload.data(), payload.size());
}

bool RawDevice::flush()
{
    // The output is cleared even on failure, so a failed flush drops the appended frames.
    const bool sent = fd_ >= 0 && vz::platform::send_all(fd_, out_.data(), out_.size());
    out_.clear();
    return sent;
}

uint16_t RawDevice::request(cValdraAddress to, uint16_t command, std::span<const uint8_t> body)
{
    uint8_t frame[256] = {};
    wire::cWireHeader header;
    header.destination = to;
    header.source = wire::pc_address;
    header.command = command;
    // next_tid runs from 1 to 65535 and then wraps back to 1, never giving 0.
    header.maj_tid = next_tid();
    header.write(frame);
    // Copies the body after the header, but never past the 256-byte frame.
    std::memcpy(frame + wire::header_size, body.data(), std::min(body.size(), sizeof frame - wire::header_size));
    append({frame, wire::header_size + body.size()});
    flush();
    return header.maj_tid;
}

int64_t RawDevice::transact(cValdraAddress to, uint16_t command, std::span<const uint8_t> body)
{
    const uint16_t tid = request(to, command, body);
    const auto deadline = std::chrono::steady_clock::now() + reply_wait;
    DeviceFrame frame;
    while (next(frame, deadline))
        if (frame.command() == (command | wire::reply_bit) && frame.maj_tid() == tid)
            return frame.u32(wire::off_retval);
    return -1;
}

bool RawDevice::fill(std::chrono::steady_clock::time_point deadline)
{
    // When everything read has been consumed, the buffer restarts at 0; when it is filled to the
    // end, the unread tail moves to the front to make room.
    if (in_start_ == in_end_) {
        in_start_ = in_end_ = 0;
    } else if (in_end_ == in_capacity) {
        std::memmove(in_.get(), in_.get() + in_start_, in_end_ - in_start_);
        in_end_ -= in_start_;
        in_start_ = 0;
    }
    for (;;) {
        // Reads without blocking first, so bytes already waiting return without a poll.
        const ssize_t n = ::recv(fd_, in_.get() + in_end_, in_capacity - in_end_, MSG_DONTWAIT);
        if (n > 0) {
            in_end_ += static_cast<size_t>(n);
            return true;
        }
        // EOF or a real error ends the read, while EAGAIN or EINTR goes on to wait.
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        // The poll timeout is the remaining time plus 1 ms, so a remainder cut to 0 by
        // duration_cast still waits; a passed deadline or a poll timeout gives false.
        if (left.count() < 0 || ::poll(&p, 1, static_cast<int>(left.count()) + 1) <= 0)
            return false;
    }
}

bool RawDevice::next(DeviceFrame& frame, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const size_t held = in_end_ - in_start_;
        if (held >= vz::sim::slp_header_size) {
            const uint8_t* at = in_.get() + in_start_;
            // The length comes from the start of the header; a frame is returned only once its
            // header and whole payload are in the buffer.
            const size_t length = wire::get_u16(at);
            if (held >= vz::sim::slp_header_size + length) {
                frame.data = at + vz::sim::slp_header_size;
                frame.size = length;
                // Consuming a frame only advances in_start_; the bytes stay in place until a later
                // fill may move them.
                in_start_ += vz::sim::slp_header_size + length;
                return true;
            }
        }
        if (fd_ < 0 || !fill(deadline))
            return false;
    }
}

void append_outbound(RawDevice& device, cValdraAddress to, uint16_t tid, uint16_t index, uint32_t tx_flags,
                     uint32_t timeout, std::span<const uint8_t> data)
{
    // The frame is built in place in the output and goes out with the next flush.
    uint8_t* frame = device.append_frame(wire::outbound_head_size + data.size());
    wire::outbound_write(frame, {.destination = to,
                                 .tid = tid,
                                 .index = index,
                                 .tx_flags = tx_flags,
                                 .timeout = timeout,
                                 .data = data.data(),
                                 .data_size = static_cast<uint16_t>(data.size())});
}

} // namespace vz::bench
