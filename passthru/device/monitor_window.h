// The hidden window that waits for one device instance to arrive (again): it receives the
// device-change messages of the device-interface directory and ends its modal loop when the arriving
// interface belongs to the awaited instance id, compared exactly.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/message_window.h"

class CMonitorWindow {
public:
    explicit CMonitorWindow(std::wstring awaited_instance_id);
    CMonitorWindow(const CMonitorWindow&) = delete;
    CMonitorWindow& operator=(const CMonitorWindow&) = delete;
    // Also releases a registration that no close message ended.
    ~CMonitorWindow();

    // Creates the window and registers it for device changes; false when that fails.
    bool CreateHidden();

    // An arrival of the awaited instance ends the modal loop with 0; everything else is ignored.
    intptr_t OnDeviceChange(uintptr_t event, const std::string& device_path);
    void OnClose();

    // Runs the modal loop until the awaited device arrived, at most `timeout_ms`; false on time-out
    // and for a window that was not created.
    bool wait_for_arrival(uint32_t timeout_ms);

    vz::platform::WindowHandle handle() const;
    bool registered() const;
    const std::wstring& awaited() const { return awaited_; }

private:
    const std::wstring awaited_;
    std::unique_ptr<vz::platform::MessageWindow> window_;
};
