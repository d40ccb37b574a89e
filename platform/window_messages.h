// Window messages: posting a message to a window by its handle, from any thread.
//
// Every window kind (message windows, dialogs) registers a target while it exists; a post to a
// handle whose window is gone fails and frees what the message carried.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace vz::platform {

// A window's handle: a number that stays unique for the whole process, so a stale handle never
// reaches a newer window. `WindowHandle::none` names no window.
enum class WindowHandle : uint64_t { none = 0 };

// Message ids and values that the layer itself produces.
constexpr uint32_t kMessageClose = 0x0010;         // the close box of a dialog
constexpr uint32_t kMessageDeviceChange = 0x0219;  // wparam: the event; device_path: the interface
constexpr uintptr_t kDeviceArrival = 0x8000;
constexpr uintptr_t kDeviceRemoveComplete = 0x8004;

struct Message {
    uint32_t id = 0;
    uintptr_t wparam = 0;
    intptr_t lparam = 0;
    // A posted string; the receiving window owns it (it is freed with the message unless a handler
    // takes it). Null when the sender posted none.
    std::unique_ptr<std::wstring> text;
    // The device path of a device-change message (always a device-interface event).
    std::string device_path;
};

// What a window kind does with a message posted to it. `deliver` must only queue the message:
// it runs on the posting thread under the handle table's lock.
class MessageTarget {
public:
    virtual ~MessageTarget() = default;
    virtual void deliver(Message&& message) = 0;
};

// Enters a target; it receives posts until `unregister_message_target` returns.
WindowHandle register_message_target(MessageTarget* target);
void unregister_message_target(WindowHandle handle);

// Queues a message for the window; false when no such window exists (the message is then freed).
bool post_message(WindowHandle window, Message&& message);
bool post_message(WindowHandle window, uint32_t id, uintptr_t wparam = 0, intptr_t lparam = 0);
// Posts a string that the receiver owns (null is allowed and arrives as null).
bool post_text_message(WindowHandle window, uint32_t id, std::unique_ptr<std::wstring> text);

// A window's registration for device-change messages of the device-interface directory: while it
// is registered, each arrival and removal reaches the window as `kMessageDeviceChange`.
class DeviceChangeRegistration {
public:
    DeviceChangeRegistration() = default;
    explicit DeviceChangeRegistration(WindowHandle window);
    DeviceChangeRegistration(DeviceChangeRegistration&& other) noexcept;
    DeviceChangeRegistration& operator=(DeviceChangeRegistration&& other) noexcept;
    DeviceChangeRegistration(const DeviceChangeRegistration&) = delete;
    DeviceChangeRegistration& operator=(const DeviceChangeRegistration&) = delete;
    ~DeviceChangeRegistration();

    bool registered() const { return subscription_ != 0; }
    // No message is posted after this returns; registering again needs a new object.
    void unregister();

private:
    uint64_t subscription_ = 0;
};

} // namespace vz::platform
