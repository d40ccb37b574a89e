// An incoming-message callback that holds the library's reader thread from its first call until it is
// released, as a host's slow callback does: meanwhile the host takes nothing of what its device sends.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vz::test {

class HeldCallback {
public:
    HeldCallback() = default;
    HeldCallback(const HeldCallback&) = delete;
    HeldCallback& operator=(const HeldCallback&) = delete;
    // A test that ends early lets the reader go before the library is closed.
    ~HeldCallback() { release(); }

    // The callback; its user data is the HeldCallback.
    static void call(void* user_data)
    {
        auto* self = static_cast<HeldCallback*>(user_data);
        std::unique_lock<std::mutex> guard(self->mutex_);
        self->held_ = true;
        self->changed_.notify_all();
        self->changed_.wait(guard, [&] { return self->released_; });
    }

    // True once the reader is held, within `timeout`.
    bool wait_held(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> guard(mutex_);
        return changed_.wait_for(guard, timeout, [&] { return held_; });
    }

    // Lets the reader go, now and at every later call.
    void release()
    {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
};

} // namespace vz::test
