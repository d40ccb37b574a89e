// Arrival and removal of device interfaces: a watcher of the device-interface directory.
//
// A socket node created in the directory is an arrival, a node deleted from it a removal. One watcher
// thread serves the whole process; it starts with the first subscription. The directory is
// $VZ_DEVICE_DIR when set, else the build's device-interface class; it is read at each subscription,
// so a later subscription after a change of VZ_DEVICE_DIR moves the watch to the new directory.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace vz::platform {

enum class DeviceChangeKind { arrival, removal };

// Called on the watcher thread with the device path (directory + "/" + node name). Keep it short and
// never wait in it: every subscriber is called in turn from the same thread.
using DeviceChangeCallback = std::function<void(DeviceChangeKind kind, const std::string& device_path)>;

// Returns a subscription id, never 0. Changes from this moment on are reported.
uint64_t subscribe_device_changes(DeviceChangeCallback callback);

// After this returns the callback is not running and is never called again (also when called from
// inside a callback). Unknown ids are ignored.
void unsubscribe_device_changes(uint64_t subscription);

} // namespace vz::platform
