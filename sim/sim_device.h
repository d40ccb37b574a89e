// One simulated device as the library sees it on USB: a socket node in a device-interface directory
// that grants one exclusive data connection, answers control codes, and speaks the frame layer both
// ways. What the device does with a frame is up to the frame handler (the command set sits on it).
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "passthru/common/valdra_address.h"
#include "sim/slp_codec.h"

namespace vz::sim {

struct SimDeviceOptions {
    // The 16-character serial number that the serial control code returns.
    std::string serial = "QZ7SIM0000000001";
    // Empty: "USB\<hardware id>\<serial>".
    std::string instance_id;
    // Keeps every frame received for `frames_received`; a long-running server turns it off.
    bool log_frames = true;
    // What the data connection holds for a host that has not read it yet, beyond the socket's own buffer.
    size_t output_queue_max = 1u << 20;
    // A host that has taken nothing of a full queue for this long does not read (stopped in a
    // debugger, or its reader held by a slow callback): the bus traffic sent to it is dropped,
    // counted and reported to it, so that it holds up no other sender (device_frames.h).
    std::chrono::milliseconds stall_limit{500};
};

struct ControlReply {
    uint32_t status = 0;
    std::vector<uint8_t> output;
};

class SimDevice {
public:
    // Runs on the device's thread for every frame received from the library, after it was logged.
    // It may send; it must not plug or unplug its own device (that thread is the one being stopped).
    using FrameHandler = std::function<void(SimDevice& device, const Frame& frame)>;

    SimDevice(std::string directory, SimDeviceOptions options = {});
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;
    ~SimDevice();

    // Creates the socket node and serves it; throws std::system_error when the node cannot be made.
    void plug();
    // Removes the node and drops the data connection, as pulling the cable does.
    void unplug();
    bool plugged() const;

    const std::string& instance_id() const { return instance_id_; }
    const std::string& serial() const { return options_.serial; }
    // The device path: the node's full path.
    std::string path() const;

    // True while the library holds the data connection.
    bool connected() const;
    // Waits until the data connection is held (or released), at most `timeout`.
    bool wait_connected(bool held, std::chrono::milliseconds timeout) const;

    // Sends bytes as they are, behind what the host has not read yet, waiting for room while the host
    // reads. While it does not (`stall_limit`), the frames of bus traffic among them are dropped at
    // once, and each channel that lost some gets an iMsgRxQueueOvflw behind the rest, which goes
    // whatever the queue holds: what a request waits for is never lost, and it is few and small.
    // False when frames were dropped, there is no data connection or the connection failed.
    bool send_raw(const void* data, size_t length);
    // Sends one frame of 1 to 6,144 payload bytes; false for another length or a failed write.
    bool send_frame(const Frame& payload);

    // Every frame received since the last clear, in order.
    std::vector<Frame> frames_received() const;
    size_t frame_count() const;
    bool wait_for_frames(size_t count, std::chrono::milliseconds timeout) const;
    void clear_frames_received();
    // Bytes of the received stream that were skipped to find a frame header again.
    size_t out_of_sync() const;
    // Frames of bus traffic dropped because the host did not read them.
    size_t frames_dropped() const;

    // Once it returns, the handler it replaced is not running and is never called again (unless it is
    // called from within that handler, whose own call goes on).
    void set_frame_handler(FrameHandler handler);

    // The answer to a control code; the serial code fills 32 bytes of UTF-16LE.
    ControlReply control(uint32_t code, uint32_t output_size) const;

private:
    void serve();
    void take_connection(int fd);
    void finish_ended_connection();
    void answer_control(int fd);
    void receive_data();
    void drop_data_connection();
    void stop_serving();
    // Under `write_mutex_`: what the socket takes now of some bytes (-1: the connection failed), and
    // of the queue (false: the connection failed).
    ssize_t write_now_locked(const uint8_t* data, size_t length);
    bool write_output_locked();
    size_t output_pending_locked() const { return output_.size() - output_sent_; }
    // Under `write_mutex_`, for a host that does not read: queues the frames of `bytes` but the bus
    // traffic, and the loss reports; false when traffic was dropped.
    bool queue_all_but_traffic_locked(const uint8_t* bytes, size_t length);
    void queue_locked(const uint8_t* bytes, size_t length);

    const std::string directory_;
    const SimDeviceOptions options_;
    const std::string instance_id_;

    // The state of the serving thread.
    std::thread server_;
    int listen_fd_ = -1;
    // Wakes the serving thread: to stop, or to write what waits for the host.
    int wake_fd_ = -1;
    std::atomic<bool> stopping_{false};
    SlpFrameCutter cutter_{library_frame_max};

    // The data connection: written under `write_mutex_`, changed only by the serving thread.
    mutable std::mutex write_mutex_;
    mutable std::condition_variable connection_changed_;
    int data_fd_ = -1;
    // What the host has not taken yet (from `output_sent_` on), and when it last took some.
    std::vector<uint8_t> output_;
    size_t output_sent_ = 0;
    std::chrono::steady_clock::time_point last_taken_{};
    size_t frames_dropped_ = 0;
    // Bytes ever queued for the host, and their count when the last loss reports were queued, for the
    // channels in `reported_`: a report that nothing follows yet covers its channel's next losses too.
    size_t queued_total_ = 0;
    size_t reported_at_ = 0;
    std::vector<cValdraAddress> reported_;
    std::vector<cValdraAddress> lost_;

    mutable std::mutex log_mutex_;
    mutable std::condition_variable frame_logged_;
    std::vector<Frame> frames_;
    size_t out_of_sync_ = 0;

    mutable std::mutex handler_mutex_;
    std::condition_variable handler_returned_;
    std::shared_ptr<const FrameHandler> handler_;
    // The handler being called, if any, and the thread that calls it.
    std::shared_ptr<const FrameHandler> calling_;
    std::thread::id calling_thread_;
};

} // namespace vz::sim
