// How a test makes the simulated device answer the library's writes (cOutboundData) otherwise than
// a device with room in its queue and a listening bus would, and how its transmit queue behaves.
// Filled on the test's thread and read on the device's.
//
// What the device does with a write as it is (see channel_engine.h): each message enters the
// channel's transmit queue; the write is answered once, with 256 when its last message (min_tID 1)
// is queued, or with 257 and min_tID = the index of the first message that found the queue full.
// After a 257, messages of that write with lower indexes are dropped until the refused index comes
// again (the library's resend). Each message that goes on the bus is reported with 262 at its index.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "passthru/protocol/wire_protocol.h"

namespace vz::sim {

// What the device does with one write (one maj_tID) other than it would.
struct TransmitPlan {
    // The answer's status instead of 256 (261, 268, 290 or any other); no message of the write is
    // queued then.
    std::optional<int32_t> answer{};
    // Answer 257 at the message with this index, as if the queue were full there (once per write).
    std::optional<uint16_t> queue_full_at{};
    // The message with this index fails with `failure` instead of 262; the write's later messages are
    // dropped without a report.
    std::optional<uint16_t> fail_at{};
    int32_t failure = wire::iMsgDiscardedNoAck;
    // Besides the answer at the end, 256 with min_tID = the index after every this many messages
    // queued, as a device that answers each batch it reads.
    std::optional<uint16_t> answer_every{};
    // No answer at all.
    bool silent = false;
    // No transmit reports (262) for the write's messages; they still go on the bus.
    bool no_reports = false;
    // The answer leaves this much later (the reports of messages sent meanwhile do not wait for it).
    std::chrono::milliseconds answer_delay{0};
    // The answer cut to this many bytes (12: the header alone).
    std::optional<size_t> answer_length{};
};

inline constexpr size_t default_transmit_queue_depth = 256;

class TransmitScript {
public:
    // For the next write that starts (a maj_tID the channel did not just see); calls queue up in order.
    void next(TransmitPlan plan);
    // For every write once the queued plans are used, until cleared.
    void always(TransmitPlan plan);
    void clear();
    // The plan of a write that starts now: the next queued one, else the lasting one.
    std::optional<TransmitPlan> take();

    // Messages each channel's transmit queue holds (at least 1).
    void set_queue_depth(size_t depth);
    size_t queue_depth() const;
    // How long one message takes on the bus; 0 (the default) sends it at once.
    void set_bus_time(std::chrono::microseconds time);
    std::chrono::microseconds bus_time() const;
    // Paced (velksim --paced): each message takes the time its frame's bits take at the channel's
    // DATA_RATE (bus_timing.h), so a queue that is written faster fills up (257). Off by default.
    void set_paced(bool paced);
    bool paced() const;
    // While held, nothing leaves the transmit queues (a busy bus); messages wait, time out (280) or
    // fill the queue.
    void hold(bool held);
    bool held() const;

    // Called after a change of depth, bus time or hold (on the changing thread), so that the device
    // looks at its queues again. Setting another, or none, waits for a call under way.
    void set_change_listener(std::function<void()> listener);

private:
    void changed();

    mutable std::mutex mutex_;
    std::deque<TransmitPlan> queued_;
    std::optional<TransmitPlan> lasting_;
    size_t queue_depth_ = default_transmit_queue_depth;
    std::chrono::microseconds bus_time_{0};
    bool paced_ = false;
    bool held_ = false;
    std::mutex listener_mutex_;
    std::function<void()> listener_;
};

} // namespace vz::sim
