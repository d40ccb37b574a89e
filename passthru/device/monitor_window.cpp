/*
 * Wraps a platform message window: CreateHidden builds it, routes device-change and close messages
 * to the members and registers for device changes; wait_for_arrival then runs the modal loop that
 * OnDeviceChange ends once an arriving path's instance id equals the awaited one.
 */
#include "passthru/device/monitor_window.h"

#include "platform/usb_device.h"

namespace {

// The device instance id of an interface's path; empty when the path names none.
std::wstring instance_id_of_path(const std::string& device_path)
{
    // Only the last path component is converted; with no slash the whole path is used, and an
    // empty component, as after a trailing slash, gives an empty id.
    const size_t slash = device_path.find_last_of('/');
    const std::string file = slash == std::string::npos ? device_path : device_path.substr(slash + 1);
    return file.empty() ? std::wstring() : vz::platform::instance_id_from_file_name(file);
}

} // namespace

CMonitorWindow::CMonitorWindow(std::wstring awaited_instance_id) : awaited_(std::move(awaited_instance_id)) {}

CMonitorWindow::~CMonitorWindow()
{
    if (window_)
        window_->unregister_device_changes();
}

bool CMonitorWindow::CreateHidden()
{
    // A second call creates nothing new and only reports whether the first registration still
    // holds.
    if (window_)
        return registered();
    auto window = std::make_unique<vz::platform::MessageWindow>();
    if (window->handle() == vz::platform::WindowHandle::none)
        return false;
    window->on_message(vz::platform::kMessageDeviceChange, [this](vz::platform::Message& message) {
        return OnDeviceChange(message.wparam, message.device_path);
    });
    window->on_message(vz::platform::kMessageClose, [this](vz::platform::Message&) {
        OnClose();
        return intptr_t{0};
    });
    window->register_device_changes();
    // The window is kept even when registration failed, so handle() stays valid while registered()
    // reports false.
    window_ = std::move(window);
    return registered();
}

intptr_t CMonitorWindow::OnDeviceChange(uintptr_t event, const std::string& device_path)
{
    if (event == vz::platform::kDeviceArrival && window_ && instance_id_of_path(device_path) == awaited_)
        window_->end_modal(0);
    return 0;
}

void CMonitorWindow::OnClose()
{
    if (window_)
        window_->unregister_device_changes();
}

bool CMonitorWindow::wait_for_arrival(uint32_t timeout_ms)
{
    return window_ && window_->run_modal_for(timeout_ms).has_value();
}

vz::platform::WindowHandle CMonitorWindow::handle() const
{
    return window_ ? window_->handle() : vz::platform::WindowHandle::none;
}

bool CMonitorWindow::registered() const
{
    return window_ && window_->device_changes_registered();
}
