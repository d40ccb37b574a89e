/*
 * Runs posted actions on one worker thread, in posting order and none before its due time. The
 * object and its thread share a State (queue, flags, condition variable) under one mutex. That
 * State is held by shared pointer, so the thread can carry on after an action has destroyed the
 * object.
 */
#include "sim/deferred_actions.h"

namespace vz::sim {

DeferredActions::DeferredActions() : state_(std::make_shared<State>()), worker_([state = state_] { run(*state); }) {}

DeferredActions::~DeferredActions()
{
    stop();
}

void DeferredActions::post(Clock::time_point due, std::function<void()> action)
{
    {
        std::lock_guard<std::mutex> guard(state_->mutex);
        if (state_->stopping)
            return;
        state_->queue.push_back({due, std::move(action)});
    }
    state_->changed.notify_all();
}

bool DeferredActions::idle() const
{
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->queue.empty() && !state_->running_action;
}

void DeferredActions::stop()
{
    {
        std::lock_guard<std::mutex> guard(state_->mutex);
        state_->stopping = true;
        state_->queue.clear();
    }
    state_->changed.notify_all();
    if (!worker_.joinable())
        return;
    // Joining its own thread from inside an action would fail. The thread is detached instead and
    // ends when run sees stopping.
    if (worker_.get_id() == std::this_thread::get_id())
        worker_.detach();
    else
        worker_.join();
}

void DeferredActions::run(State& state)
{
    std::unique_lock<std::mutex> guard(state.mutex);
    for (;;) {
        state.changed.wait(guard, [&] { return state.stopping || !state.queue.empty(); });
        if (state.stopping)
            return;
        // Later posts only queue up behind, so the front's time stays what is awaited.
        const Clock::time_point due = state.queue.front().due;
        // The wait returns true only once stopping is set, and the front action is then dropped;
        // otherwise its time has come. An action posted later with an earlier due time still waits
        // behind the front.
        if (state.changed.wait_until(guard, due, [&] { return state.stopping; }))
            return;
        std::function<void()> action = std::move(state.queue.front().action);
        state.queue.pop_front();
        state.running_action = true;
        guard.unlock();
        action();
        // What the action held goes outside the lock: its owners' destructors may stop these actions.
        action = nullptr;
        guard.lock();
        state.running_action = false;
    }
}

} // namespace vz::sim
