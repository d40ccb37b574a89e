/*
 * Runs one message loop per window. deliver may be called from any thread and appends to a queue
 * under a mutex, then wakes the loop. loop runs on the thread that called run_modal or
 * run_modal_for; it takes messages in order and calls the handler set for each id. end_modal sets
 * a flag and a result that the loop checks before each message.
 */
#include "platform/message_window.h"

#include <utility>

namespace vz::platform {

MessageWindow::MessageWindow() : handle_(register_message_target(this)) {}

MessageWindow::~MessageWindow()
{
    // Device changes are unregistered before the handle, the reverse of their setup order.
    device_changes_.unregister();
    unregister_message_target(handle_);
}

void MessageWindow::on_message(uint32_t id, Handler handler)
{
    handlers_[id] = std::move(handler);
}

void MessageWindow::register_device_changes()
{
    if (!device_changes_.registered())
        device_changes_ = DeviceChangeRegistration(handle_);
}

void MessageWindow::unregister_device_changes()
{
    device_changes_.unregister();
}

void MessageWindow::deliver(Message&& message)
{
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(message));
    }
    wake_.notify_one();
}

void MessageWindow::end_modal(intptr_t result)
{
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        result_ = result;
    }
    wake_.notify_one();
}

intptr_t MessageWindow::run_modal()
{
    // Without a deadline, loop returns only through end_modal, so the optional always holds a
    // value here.
    return *loop(std::nullopt);
}

std::optional<intptr_t> MessageWindow::run_modal_for(uint32_t timeout_ms)
{
    return loop(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms));
}

std::optional<intptr_t> MessageWindow::loop(
    const std::optional<std::chrono::steady_clock::time_point>& deadline)
{
    std::unique_lock lock(mutex_);
    for (;;) {
        // The end flag is checked before the queue, so messages still queued wait for the next
        // loop. It is cleared so that loop runs until its own end_modal.
        if (ended_) {
            ended_ = false;
            return result_;
        }
        if (queue_.empty()) {
            if (!deadline) {
                wake_.wait(lock);
            } else if (wake_.wait_until(lock, *deadline) == std::cv_status::timeout && queue_.empty()
                       && !ended_) {
                return std::nullopt;
            }
            continue;
        }
        Message message = std::move(queue_.front());
        queue_.pop_front();
        // The lock is released while the handler runs, so a handler can deliver messages or call
        // end_modal without deadlock.
        lock.unlock();
        auto it = handlers_.find(message.id);
        if (it != handlers_.end())
            it->second(message);
        lock.lock();
    }
}

} // namespace vz::platform
