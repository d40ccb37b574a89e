// Helpers of the link tests: a stand-in for the device that owns a link, and by the names these tests
// use the debug log's capture and the bounded wait of tests/support.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "passthru/link/device_link.h"
#include "passthru/link/link_owner.h"
#include "support/eventually.h"
#include "support/log_capture.h"

namespace link_test {

constexpr auto bound = vz::test::wait_bound;

using Bytes = std::vector<uint8_t>;

// Receives a link's frames and its break, as the device object does.
class FakeOwner : public cLinkOwner {
public:
    uint32_t kind = 0;
    // Runs for each frame on the reader thread before it is recorded; may throw.
    std::function<void(const Bytes&)> on_frame;
    cFIFO* link = nullptr;

    uint32_t link_type() const override { return kind; }

    // Where the last frame's payload lay when it was handed on.
    const uint8_t* last_frame_at = nullptr;

    void dispatch_inbound_frame(const uint8_t* frame, uint32_t length) override
    {
        last_frame_at = frame;
        Bytes bytes(frame, frame + length);
        if (on_frame)
            on_frame(bytes);
        std::lock_guard<std::mutex> guard(mutex_);
        frames_.push_back(std::move(bytes));
        changed_.notify_all();
    }

    // Stops the link as the device's connection_broken does (without waiting for the reader).
    void connection_broken() override
    {
        if (link)
            link->stop();
        std::lock_guard<std::mutex> guard(mutex_);
        ++broken_;
        changed_.notify_all();
    }

    bool wait_frames(size_t count)
    {
        std::unique_lock<std::mutex> guard(mutex_);
        return changed_.wait_for(guard, bound, [&] { return frames_.size() >= count; });
    }
    bool wait_broken()
    {
        std::unique_lock<std::mutex> guard(mutex_);
        return changed_.wait_for(guard, bound, [&] { return broken_ > 0; });
    }
    std::vector<Bytes> frames()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return frames_;
    }
    int broken()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return broken_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Bytes> frames_;
    int broken_ = 0;
};

using vz::test::eventually;
using vz::test::LogCapture;

} // namespace link_test
