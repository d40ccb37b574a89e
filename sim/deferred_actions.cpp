#include "sim/deferred_actions.h"

namespace vz::sim {

DeferredActions::DeferredActions() : worker_([this] { run(); }) {}

DeferredActions::~DeferredActions()
{
    stop();
}

void DeferredActions::post(Clock::time_point due, std::function<void()> action)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (stopping_)
            return;
        queue_.push_back({due, std::move(action)});
    }
    changed_.notify_all();
}

bool DeferredActions::idle() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return queue_.empty() && !running_action_;
}

void DeferredActions::stop()
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    changed_.notify_all();
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id())
        worker_.join();
}

void DeferredActions::run()
{
    std::unique_lock<std::mutex> guard(mutex_);
    for (;;) {
        changed_.wait(guard, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_)
            return;
        // Later posts only queue up behind, so the front's time stays what is awaited.
        const Clock::time_point due = queue_.front().due;
        if (changed_.wait_until(guard, due, [&] { return stopping_; }))
            return;
        std::function<void()> action = std::move(queue_.front().action);
        queue_.pop_front();
        running_action_ = true;
        guard.unlock();
        action();
        guard.lock();
        running_action_ = false;
    }
}

} // namespace vz::sim
