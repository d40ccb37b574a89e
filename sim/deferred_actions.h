// Work that the simulated device does later than the frame that asked for it (a delayed reply), on a
// thread of its own so that the device keeps receiving meanwhile. Actions run one at a time in the
// order they were posted, none before its time.
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vz::sim {

class DeferredActions {
public:
    using Clock = std::chrono::steady_clock;

    DeferredActions();
    DeferredActions(const DeferredActions&) = delete;
    DeferredActions& operator=(const DeferredActions&) = delete;
    ~DeferredActions();

    // Runs `action` at `due` at the earliest, after every action posted before it. Dropped once stopped.
    void post(Clock::time_point due, std::function<void()> action);
    // True when no action waits or runs.
    bool idle() const;
    // Drops the waiting actions, lets a running one finish and ends the thread.
    void stop();

private:
    struct Entry {
        Clock::time_point due;
        std::function<void()> action;
    };

    void run();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Entry> queue_;
    bool running_action_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

} // namespace vz::sim
