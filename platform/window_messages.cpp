/*
 * Maps process-unique numeric handles to message targets in one mutex-guarded table, so that any
 * thread can post to a window by handle alone. Every posting helper builds a `Message` and goes
 * through `post_message`, which fails when the handle is not in the table.
 * `DeviceChangeRegistration` turns device-change callbacks into `kMessageDeviceChange` posts and
 * owns its subscription id, giving it up on move, reassignment or destruction.
 */
#include "platform/window_messages.h"

#include "platform/device_notifications.h"

#include <mutex>
#include <unordered_map>
#include <utility>

namespace vz::platform {
namespace {

class HandleTable {
public:
    WindowHandle add(MessageTarget* target)
    {
        std::lock_guard lock(mutex_);
        // Pre-increment from 0 makes the first handle 1, so `WindowHandle::none` is never issued,
        // and numbers are never reused, so a removed handle matches no later target.
        uint64_t value = ++last_;
        targets_.emplace(value, target);
        return static_cast<WindowHandle>(value);
    }

    void remove(WindowHandle handle)
    {
        std::lock_guard lock(mutex_);
        targets_.erase(static_cast<uint64_t>(handle));
    }

    bool post(WindowHandle handle, Message&& message)
    {
        std::lock_guard lock(mutex_);
        auto it = targets_.find(static_cast<uint64_t>(handle));
        if (it == targets_.end())
            return false;
        // `deliver` runs under the table lock, so once `remove` has returned no delivery to that
        // target can still be in progress.
        it->second->deliver(std::move(message));
        return true;
    }

private:
    std::mutex mutex_;
    uint64_t last_ = 0;
    std::unordered_map<uint64_t, MessageTarget*> targets_;
};

HandleTable& handle_table()
{
    // Never destroyed: windows of other threads may still post while the process exits.
    static HandleTable* table = new HandleTable;
    return *table;
}

} // namespace

WindowHandle register_message_target(MessageTarget* target)
{
    return handle_table().add(target);
}

void unregister_message_target(WindowHandle handle)
{
    handle_table().remove(handle);
}

bool post_message(WindowHandle window, Message&& message)
{
    // If the post fails, `local` is destroyed on return, taking any text with it.
    Message local = std::move(message); // freed here when the window is gone
    return handle_table().post(window, std::move(local));
}

bool post_message(WindowHandle window, uint32_t id, uintptr_t wparam, intptr_t lparam)
{
    Message message;
    message.id = id;
    message.wparam = wparam;
    message.lparam = lparam;
    return post_message(window, std::move(message));
}

bool post_text_message(WindowHandle window, uint32_t id, std::unique_ptr<std::wstring> text)
{
    Message message;
    message.id = id;
    message.text = std::move(text);
    return post_message(window, std::move(message));
}

DeviceChangeRegistration::DeviceChangeRegistration(WindowHandle window)
{
    // Only the handle is captured: after the window unregisters, the post simply fails and the
    // message is freed. For example, an arrival posts wparam `0x8000`, and any other kind posts
    // `0x8004`.
    subscription_ = subscribe_device_changes([window](DeviceChangeKind kind, const std::string& path) {
        Message message;
        message.id = kMessageDeviceChange;
        message.wparam = kind == DeviceChangeKind::arrival ? kDeviceArrival : kDeviceRemoveComplete;
        message.device_path = path;
        post_message(window, std::move(message));
    });
}

// Zeroing the source's id keeps its destructor from unsubscribing the subscription that this
// object now owns.
DeviceChangeRegistration::DeviceChangeRegistration(DeviceChangeRegistration&& other) noexcept
    : subscription_(std::exchange(other.subscription_, 0))
{
}

DeviceChangeRegistration& DeviceChangeRegistration::operator=(DeviceChangeRegistration&& other) noexcept
{
    if (this != &other) {
        // Drops this object's own subscription before taking the other's, so it is not leaked; the
        // self-check keeps a self-move from unsubscribing it.
        unregister();
        subscription_ = std::exchange(other.subscription_, 0);
    }
    return *this;
}

DeviceChangeRegistration::~DeviceChangeRegistration()
{
    unregister();
}

void DeviceChangeRegistration::unregister()
{
    // Zero means none, so a second call, or a call on a moved-from object, does nothing.
    if (subscription_ != 0)
        unsubscribe_device_changes(std::exchange(subscription_, 0));
}

} // namespace vz::platform
