/*
 * Serves one simulated device on a Unix socket node. plug starts a thread that polls a wake
 * eventfd, the single data connection and the listening socket; unplug signals that thread and
 * joins it. Each new connection first sends one kind byte: a control connection gets one answer
 * and is closed, a query learns whether the device is busy, and the first data connection is kept
 * until its host closes it. Received bytes are cut into frames, logged and handed to the frame
 * handler. send_raw writes what the socket takes at once and queues the rest under write_mutex_;
 * the serving thread drains that queue on POLLOUT, and a host that stops reading past stall_limit
 * loses only bus-traffic frames and is sent overflow indications.
 */
#include "sim/sim_device.h"

#include <algorithm>
#include <cerrno>
#include <future>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <system_error>
#include <utility>
#include <unistd.h>

#include "passthru/protocol/wire_protocol.h"
#include "platform/socket_io.h"
#include "platform/usb_device.h"
#include "sim/device_frames.h"
#include "sim/listening_socket.h"
#include "sim/output_batch.h"

namespace vz::sim {

namespace {

// How long a new connection may take to say what it is for.
constexpr int greeting_timeout_ms = 2000;
constexpr uint32_t status_invalid_function = 1;
constexpr uint32_t status_insufficient_buffer = 122;
constexpr size_t serial_characters = 16;

// Gives "USB\<hardware id>\<serial>", with each wide character of the hardware id copied into one
// char.
std::string default_instance_id(const std::string& serial)
{
    const std::wstring hardware = vz::platform::device_hardware_id();
    return "USB\\" + std::string(hardware.begin(), hardware.end()) + "\\" + serial;
}

// Adds one to the eventfd counter, which makes it readable for the serving thread's poll; a failed
// write is ignored.
void signal(int event_fd)
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(event_fd, &one, sizeof one);
}

} // namespace

// Reads options_.instance_id after options_ has been moved in; this holds because options_ is
// declared before instance_id_.
SimDevice::SimDevice(std::string directory, SimDeviceOptions options)
    : directory_(std::move(directory)),
      options_(std::move(options)),
      instance_id_(options_.instance_id.empty() ? default_instance_id(options_.serial) : options_.instance_id)
{
}

SimDevice::~SimDevice()
{
    unplug();
}

std::string SimDevice::path() const
{
    const std::wstring id(instance_id_.begin(), instance_id_.end());
    return directory_ + "/" + vz::platform::device_interface_file_name(id);
}

void SimDevice::plug()
{
    if (plugged())
        return;
    const std::string node = path();
    // sun_path needs a byte for the terminating NUL, so a path of exactly its size is refused.
    if (node.size() >= sizeof(sockaddr_un::sun_path))
        throw std::system_error(ENAMETOOLONG, std::generic_category(), node);

    const int fd = listening_socket(directory_, node);
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Without the wake descriptor the thread could never be stopped, so the listening socket and
    // its node are undone.
    if (wake < 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(node.c_str());
        throw std::system_error(error, std::generic_category(), "eventfd");
    }
    listen_fd_ = fd;
    wake_fd_ = wake;
    // Reset here, together with the cutter, so that a device that was unplugged can be plugged
    // again from a clean state.
    stopping_ = false;
    cutter_ = SlpFrameCutter(library_frame_max);
    // The thread serves once `server_` holds it: whatever it sets off (a departure that unplugs this
    // device from another thread) finds the member written.
    std::promise<void> held;
    server_ = std::thread([this, holding = held.get_future()] {
        holding.wait();
        serve();
    });
    held.set_value();
}

// Unlinks the node before stopping the thread, so that no new host can reach the device while
// serving ends.
void SimDevice::unplug()
{
    if (!plugged())
        return;
    ::unlink(path().c_str());
    stop_serving();
}

bool SimDevice::plugged() const
{
    return server_.joinable();
}

void SimDevice::stop_serving()
{
    // Set before the signal, so the thread that wakes on the eventfd sees it and leaves its loop.
    stopping_ = true;
    signal(wake_fd_);
    // The descriptors are closed only after the join, so the serving thread never polls a closed
    // or reused descriptor.
    server_.join();
    ::close(listen_fd_);
    ::close(wake_fd_);
    listen_fd_ = -1;
    wake_fd_ = -1;
}

void SimDevice::serve()
{
    for (;;) {
        // Read once per pass. Only this thread changes data_fd_, so the copy stays valid until
        // receive_data or take_connection runs.
        const int data_fd = data_fd_;
        bool output_waits = false;
        {
            std::lock_guard<std::mutex> guard(write_mutex_);
            output_waits = output_pending_locked() > 0;
        }
        // POLLOUT is asked for only while queued output waits; otherwise a writable socket with
        // nothing to send would end every poll at once.
        const short data_events = static_cast<short>(POLLIN | (output_waits ? POLLOUT : 0));
        pollfd fds[3] = {{wake_fd_, POLLIN, 0}, {data_fd, data_events, 0}, {listen_fd_, POLLIN, 0}};
        // A closed data connection is polled as -1, which poll ignores.
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents != 0) {
            // Reading resets the eventfd counter, so a wake that is not a stop just loops back to
            // poll with the POLLOUT interest recomputed.
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(wake_fd_, &count, sizeof count);
            if (stopping_)
                break;
        }
        if (data_fd >= 0 && (fds[1].revents & POLLOUT) != 0) {
            std::lock_guard<std::mutex> guard(write_mutex_);
            write_output_locked();
        }
        // The data connection first: a library that closed and opens again must not find itself busy.
        if (data_fd >= 0 && (fds[1].revents & ~POLLOUT) != 0)
            receive_data();
        if (fds[2].revents != 0) {
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                take_connection(fd);
        }
    }
    drop_data_connection();
}

// Waits at most greeting_timeout_ms for the kind byte. Control connections are answered and then
// closed, and unknown kinds are closed without an answer.
void SimDevice::take_connection(int fd)
{
    char kind = 0;
    if (!vz::platform::receive_exactly(fd, &kind, 1, greeting_timeout_ms)) {
        ::close(fd);
        return;
    }
    if (kind == vz::platform::connection_control) {
        answer_control(fd);
        ::close(fd);
        return;
    }
    if (kind != vz::platform::connection_data && kind != vz::platform::connection_query) {
        ::close(fd);
        return;
    }
    // Runs before both the query answer and the data answer, so a query sent right after a close
    // also finds the device free.
    finish_ended_connection();
    if (kind == vz::platform::connection_query) {
        const uint8_t answer = data_fd_ >= 0 ? vz::platform::open_busy : vz::platform::open_accepted;
        vz::platform::send_all(fd, &answer, 1);
        ::close(fd);
        return;
    }
    if (data_fd_ >= 0) {
        const uint8_t busy = vz::platform::open_busy;
        vz::platform::send_all(fd, &busy, 1);
        ::close(fd);
        return;
    }
    const uint8_t accepted = vz::platform::open_accepted;
    if (!vz::platform::send_all(fd, &accepted, 1)) {
        ::close(fd);
        return;
    }
    {
        // Set under write_mutex_ because connected, wait_connected and send_raw read data_fd_ from
        // other threads.
        std::lock_guard<std::mutex> guard(write_mutex_);
        data_fd_ = fd;
    }
    connection_changed_.notify_all();
}

void SimDevice::finish_ended_connection()
{
    // A host that closed and opens again at once may have left bytes unread before its end: they are
    // taken, and the end seen, before the new connection is answered. A host still connected and
    // sending keeps the device for itself: the looks are bounded.
    for (int look = 0; look < 64 && data_fd_ >= 0; ++look) {
        pollfd fd{data_fd_, POLLIN, 0};
        // A zero timeout: with nothing readable the look ends. A pending end of stream shows as
        // readable, and receive_data then drops the connection, which ends the loop.
        if (::poll(&fd, 1, 0) <= 0 || fd.revents == 0)
            return;
        receive_data();
    }
}

// The request is 8 bytes: the code, then the output size. The answer is the status, the output
// length, then the output.
void SimDevice::answer_control(int fd)
{
    uint8_t request[8] = {};
    if (!vz::platform::receive_exactly(fd, request, sizeof request, greeting_timeout_ms))
        return;
    const ControlReply reply = control(wire::get_u32(request), wire::get_u32(request + 4));
    std::vector<uint8_t> answer(8);
    wire::put_u32(answer.data(), reply.status);
    wire::put_u32(answer.data() + 4, static_cast<uint32_t>(reply.output.size()));
    answer.insert(answer.end(), reply.output.begin(), reply.output.end());
    vz::platform::send_all(fd, answer.data(), answer.size());
}

ControlReply SimDevice::control(uint32_t code, uint32_t output_size) const
{
    ControlReply reply;
    if (code != vz::platform::serial_number_control_code) {
        reply.status = status_invalid_function;
        return reply;
    }
    // The serial code needs room for 16 two-byte characters: an output size of 31 gets
    // status_insufficient_buffer, and 32 succeeds.
    if (output_size < serial_characters * 2) {
        reply.status = status_insufficient_buffer;
        return reply;
    }
    for (size_t i = 0; i < serial_characters; ++i) {
        // Each character becomes its byte followed by a zero byte. A shorter serial is padded with
        // zero pairs and a longer one is cut at 16 characters; "QZ7SIM0000000001" starts
        // 'Q',0,'Z',0.
        const uint8_t c = i < options_.serial.size() ? static_cast<uint8_t>(options_.serial[i]) : 0;
        reply.output.push_back(c);
        reply.output.push_back(0);
    }
    return reply;
}

void SimDevice::receive_data()
{
    uint8_t buffer[65536];
    const ssize_t n = ::recv(data_fd_, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    // Zero is the host's end of stream; that and any failure other than EINTR or EAGAIN drop the
    // connection.
    if (n <= 0) {
        drop_data_connection();
        return;
    }
    std::vector<Frame> received;
    // The cutter keeps a partial frame between reads, so a frame split across chunks is delivered
    // whole.
    cutter_.feed(buffer, static_cast<size_t>(n), [&](Frame&& frame) { received.push_back(std::move(frame)); });
    {
        std::lock_guard<std::mutex> guard(log_mutex_);
        if (options_.log_frames)
            frames_.insert(frames_.end(), received.begin(), received.end());
        // Updated even while logging is off, so out_of_sync stays current.
        out_of_sync_ = cutter_.out_of_sync();
    }
    if (received.empty())
        return;
    frame_logged_.notify_all();
    std::shared_ptr<const FrameHandler> handler;
    {
        std::lock_guard<std::mutex> guard(handler_mutex_);
        if (!handler_ || !*handler_)
            return;
        // calling_ tells set_frame_handler which handler is running now; the local copy keeps that
        // handler alive even if it is replaced meanwhile.
        handler = calling_ = handler_;
        calling_thread_ = std::this_thread::get_id();
    }
    {
        // What the frames of one chunk set off leaves together.
        OutputBatch batch;
        for (const Frame& frame : received)
            (*handler)(*this, frame);
    }
    {
        std::lock_guard<std::mutex> guard(handler_mutex_);
        // Cleared and announced so that a set_frame_handler waiting on this handler can return.
        calling_.reset();
    }
    handler_returned_.notify_all();
}

void SimDevice::drop_data_connection()
{
    const int fd = data_fd_;
    if (fd < 0)
        return;
    // Ends a write blocked in another thread before the descriptor goes away.
    ::shutdown(fd, SHUT_RDWR);
    {
        // The queued bytes and loss reports belong to the host that left, so the next host starts
        // with none.
        std::lock_guard<std::mutex> guard(write_mutex_);
        data_fd_ = -1;
        output_.clear();
        output_sent_ = 0;
        reported_.clear();
    }
    ::close(fd);
    // Reset with the connection, so a frame cut off by one host's end never merges with the next
    // host's bytes.
    cutter_ = SlpFrameCutter(library_frame_max);
    connection_changed_.notify_all();
}

bool SimDevice::connected() const
{
    std::lock_guard<std::mutex> guard(write_mutex_);
    return data_fd_ >= 0;
}

bool SimDevice::wait_connected(bool held, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> guard(write_mutex_);
    // The predicate is checked first, so this returns true at once when the connection is already
    // in the asked state.
    return connection_changed_.wait_for(guard, timeout, [&] { return (data_fd_ >= 0) == held; });
}

// What the socket takes of `length` bytes without waiting; -1 when the connection failed.
ssize_t SimDevice::write_now_locked(const uint8_t* data, size_t length)
{
    size_t taken = 0;
    // Example: of 100 bytes the socket takes 60 and then would block; the result is 60, and the
    // caller keeps the other 40.
    while (taken < length) {
        const ssize_t n = ::send(data_fd_, data + taken, length - taken, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            return -1;
        }
        taken += static_cast<size_t>(n);
    }
    // Records the host's last progress; send_raw measures stall_limit from this time.
    if (taken > 0)
        last_taken_ = std::chrono::steady_clock::now();
    return static_cast<ssize_t>(taken);
}

bool SimDevice::write_output_locked()
{
    const ssize_t n = write_now_locked(output_.data() + output_sent_, output_pending_locked());
    if (n < 0)
        return false;
    output_sent_ += static_cast<size_t>(n);
    // The sent prefix stays in output_ until everything has been taken, and then the vector is
    // emptied instead of shifted.
    if (output_sent_ == output_.size()) {
        output_.clear();
        output_sent_ = 0;
    }
    return true;
}

bool SimDevice::send_raw(const void* data, size_t length)
{
    std::lock_guard<std::mutex> guard(write_mutex_);
    // Older queued bytes are pushed out first, so messages keep their order.
    if (data_fd_ < 0 || !write_output_locked())
        return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // A full queue: a host that reads makes room soon; one that has taken nothing for the stall limit
    // loses the bus traffic that comes, so that the vehicle's other nodes never wait for it.
    while (output_pending_locked() > 0 && output_pending_locked() + length > options_.output_queue_max) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            last_taken_ + options_.stall_limit - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return queue_all_but_traffic_locked(bytes, length);
        pollfd writable{data_fd_, POLLOUT, 0};
        // Polls for one millisecond more than what is left, so the next pass finds the limit past
        // if nothing was taken; EINTR simply loops.
        if (::poll(&writable, 1, static_cast<int>(left.count()) + 1) < 0 && errno != EINTR)
            return false;
        if (!write_output_locked())
            return false;
    }
    // Counts every byte handed over for the host, whether written at once or queued; it is
    // compared with reported_at_.
    queued_total_ += length;
    if (output_pending_locked() > 0) {
        output_.insert(output_.end(), bytes, bytes + length);
        return true;
    }
    const ssize_t n = write_now_locked(bytes, length);
    if (n < 0)
        return false;
    if (static_cast<size_t>(n) < length) {
        // The rest waits for a host that has taken nothing of it yet; the serving thread writes it.
        last_taken_ = std::chrono::steady_clock::now();
        output_.assign(bytes + n, bytes + length);
        // Wakes the serving thread so that its next poll asks for POLLOUT.
        signal(wake_fd_);
    }
    return true;
}

void SimDevice::queue_locked(const uint8_t* bytes, size_t length)
{
    output_.insert(output_.end(), bytes, bytes + length);
    queued_total_ += length;
}

bool SimDevice::queue_all_but_traffic_locked(const uint8_t* bytes, size_t length)
{
    lost_.clear();
    for (size_t at = 0; at < length;) {
        const uint8_t* frame = bytes + at;
        const size_t left = length - at;
        // With fewer bytes left than a header, the payload counts as 0, and the rest goes out as
        // raw bytes.
        const uint32_t payload = left >= slp_header_size ? wire::slp_header_length(frame) : 0;
        const bool whole = payload > 0 && slp_header_size + payload <= left;
        // Bytes that are no frame are no traffic either: they go as they are.
        const size_t size = whole ? slp_header_size + payload : left;
        at += size;
        // Frames that are not bus traffic are queued whatever the queue holds, even past
        // output_queue_max.
        if (!whole || !is_bus_traffic(frame + slp_header_size, size - slp_header_size)) {
            queue_locked(frame, size);
            continue;
        }
        ++frames_dropped_;
        const cValdraAddress source = wire::cWireHeader::read(frame + slp_header_size).source;
        if (std::find(lost_.begin(), lost_.end(), source) == lost_.end())
            lost_.push_back(source);
    }
    if (lost_.empty())
        return true;
    // If nothing has been queued since the last reports, those reports are still the newest bytes
    // and already cover these channels; otherwise every channel is reported again.
    if (reported_at_ != queued_total_)
        reported_.clear();
    for (const cValdraAddress source : lost_) {
        if (std::find(reported_.begin(), reported_.end(), source) != reported_.end())
            continue;
        // Sends one iMsgRxQueueOvflw indication for each channel that lost traffic and has no
        // report still pending.
        const Frame report = slp_encode(indication_frame(source, wire::iMsgRxQueueOvflw, 0));
        queue_locked(report.data(), report.size());
        reported_.push_back(source);
    }
    reported_at_ = queued_total_;
    return false;
}

bool SimDevice::send_frame(const Frame& payload)
{
    if (payload.empty() || payload.size() > device_frame_max)
        return false;
    const Frame wire = slp_encode(payload);
    return send_raw(wire.data(), wire.size());
}

std::vector<Frame> SimDevice::frames_received() const
{
    std::lock_guard<std::mutex> guard(log_mutex_);
    return frames_;
}

size_t SimDevice::frame_count() const
{
    std::lock_guard<std::mutex> guard(log_mutex_);
    return frames_.size();
}

bool SimDevice::wait_for_frames(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> guard(log_mutex_);
    return frame_logged_.wait_for(guard, timeout, [&] { return frames_.size() >= count; });
}

void SimDevice::clear_frames_received()
{
    std::lock_guard<std::mutex> guard(log_mutex_);
    frames_.clear();
}

size_t SimDevice::out_of_sync() const
{
    std::lock_guard<std::mutex> guard(log_mutex_);
    return out_of_sync_;
}

size_t SimDevice::frames_dropped() const
{
    std::lock_guard<std::mutex> guard(write_mutex_);
    return frames_dropped_;
}

void SimDevice::set_frame_handler(FrameHandler handler)
{
    auto shared = std::make_shared<const FrameHandler>(std::move(handler));
    std::unique_lock<std::mutex> guard(handler_mutex_);
    // A call made from within a handler, on the serving thread, does not wait: calling_ is reset
    // only after that call returns, so waiting would never end.
    const std::shared_ptr<const FrameHandler> replaced = std::exchange(handler_, std::move(shared));
    // The owner of the old handler may go as soon as this returns: a call of it under way ends first.
    if (replaced && calling_thread_ != std::this_thread::get_id())
        handler_returned_.wait(guard, [&] { return calling_ != replaced; });
}

} // namespace vz::sim
