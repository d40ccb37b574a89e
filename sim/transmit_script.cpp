/*
 * Holds the test's plans and queue settings under one mutex; the test fills them and the device
 * reads them. Each setter of depth, bus time, pacing or hold releases that mutex before it calls
 * the change listener, so the listener may read the getters. The listener runs under its own
 * mutex, so it must not set a listener itself.
 */
#include "sim/transmit_script.h"

#include <algorithm>

namespace vz::sim {

void TransmitScript::next(TransmitPlan plan)
{
    std::lock_guard<std::mutex> guard(mutex_);
    queued_.push_back(std::move(plan));
}

void TransmitScript::always(TransmitPlan plan)
{
    std::lock_guard<std::mutex> guard(mutex_);
    lasting_ = std::move(plan);
}

void TransmitScript::clear()
{
    std::lock_guard<std::mutex> guard(mutex_);
    queued_.clear();
    lasting_.reset();
}

// A queued plan is used up, but the lasting one is copied and stays. For example, after next(A)
// and always(B), take gives A, then B every time after that.
std::optional<TransmitPlan> TransmitScript::take()
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (!queued_.empty()) {
        TransmitPlan plan = std::move(queued_.front());
        queued_.pop_front();
        return plan;
    }
    // With neither plan set, this is an empty optional and the write goes as normal.
    return lasting_;
}

void TransmitScript::set_queue_depth(size_t depth)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // A depth of 0 becomes 1.
        queue_depth_ = std::max<size_t>(depth, 1);
    }
    changed();
}

size_t TransmitScript::queue_depth() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return queue_depth_;
}

void TransmitScript::set_bus_time(std::chrono::microseconds time)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        bus_time_ = time;
    }
    changed();
}

std::chrono::microseconds TransmitScript::bus_time() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return bus_time_;
}

void TransmitScript::set_paced(bool paced)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        paced_ = paced;
    }
    changed();
}

bool TransmitScript::paced() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return paced_;
}

void TransmitScript::hold(bool held)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        held_ = held;
    }
    changed();
}

bool TransmitScript::held() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return held_;
}

void TransmitScript::set_change_listener(std::function<void()> listener)
{
    // Waits for a call under way: once cleared, the old listener is never called again.
    std::lock_guard<std::mutex> guard(listener_mutex_);
    listener_ = std::move(listener);
}

void TransmitScript::changed()
{
    std::lock_guard<std::mutex> guard(listener_mutex_);
    if (listener_)
        listener_();
}

} // namespace vz::sim
