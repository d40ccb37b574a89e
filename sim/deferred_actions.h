// Work that the simulated device does later than the frame that asked for it (a delayed reply), on a
// thread of its own so that the device keeps receiving meanwhile. Actions run one at a time in the
// order they were posted, none before its time.
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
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
    // Drops the waiting actions, lets a running one finish and ends the thread. Called from within an
    // action (whose end may drop the last owner of this object), it lets the thread end on its own.
    void stop();

private:
    struct Entry {
        Clock::time_point due;
        std::function<void()> action;
    };
    // Shared with the thread, which may outlive this object when an action destroys it.
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::deque<Entry> queue;
        bool running_action = false;
        bool stopping = false;
    };

    static void run(State& state);

    const std::shared_ptr<State> state_;
    std::thread worker_;
};

} // namespace vz::sim
