// Message windows: a message queue with handlers per message id, needing no display.
//
// Messages can be posted from any thread (see window_messages.h); they are handled in order on the
// thread that runs the window's modal loop. Messages posted while no loop runs wait for the next one.
#pragma once
#include "platform/window_messages.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace vz::platform {

class MessageWindow : private MessageTarget {
public:
    using Handler = std::function<intptr_t(Message& message)>;

    MessageWindow();
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;
    // Ends the device-change registration and the handle; messages still queued are freed.
    ~MessageWindow() override;

    WindowHandle handle() const { return handle_; }

    // Sets the handler of one message id (before the loop runs). Messages without one are dropped.
    void on_message(uint32_t id, Handler handler);

    // Device-change messages of the device-interface directory reach this window while registered.
    void register_device_changes();
    void unregister_device_changes();
    bool device_changes_registered() const { return device_changes_.registered(); }

    // Handles messages on the calling thread until `end_modal`; returns its result.
    intptr_t run_modal();
    // The same, giving up after `timeout_ms`: nullopt when the loop was not ended in time.
    std::optional<intptr_t> run_modal_for(uint32_t timeout_ms);
    // Ends the running loop after the current message (or the next loop, when none runs).
    void end_modal(intptr_t result);

private:
    void deliver(Message&& message) override;
    std::optional<intptr_t> loop(const std::optional<std::chrono::steady_clock::time_point>& deadline);

    std::map<uint32_t, Handler> handlers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Message> queue_;
    bool ended_ = false;
    intptr_t result_ = 0;
    DeviceChangeRegistration device_changes_;
    WindowHandle handle_ = WindowHandle::none;
};

} // namespace vz::platform
