// USB devices. The device-interface class is a directory; each present device interface is a
// Unix-domain stream socket in it, named for its device instance id with each '\' written as '#'.
// The socket's full path is the device path.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/wakeable_stream.h"

namespace vz::platform {

// `VZ_DEVICE_DIR` when set, else the build's device-interface class directory.
std::string device_interface_directory();

// The vendor-and-product text that an instance id of this system's device contains.
std::wstring device_hardware_id();

// File name of an interface in the directory, and the instance id back from a file name.
std::string device_interface_file_name(const std::wstring& instance_id);
std::wstring instance_id_from_file_name(const std::string& file_name);

struct DeviceInterface {
    std::wstring instance_id;
    std::string path;
};

// The present interfaces, in file-name order.
std::vector<DeviceInterface> list_device_interfaces();
// The present interface of one instance id.
std::optional<DeviceInterface> find_device_interface(const std::wstring& instance_id);

// The first byte of a connection says what it is for.
inline constexpr char connection_data = 'D';
inline constexpr char connection_control = 'C';
// The device's answer to an exclusive open.
inline constexpr uint8_t open_accepted = 0;
inline constexpr uint8_t open_busy = 1;

// Bounds the connect and the device's answer, each, of an open and of a control code.
inline constexpr int device_answer_timeout_ms = 5000;

// One exclusive data connection to a device interface.
class UsbDevice : public WakeableStream {
public:
    // Connects and asks for exclusive use. False when the path cannot be reached, the device is held
    // by someone else (EBUSY), or does not take the connection or answer in time (ETIMEDOUT); see
    // `last_error`.
    bool open(const std::string& path, int answer_timeout_ms = device_answer_timeout_ms);
};

// The driver's control code that returns the serial number as 16 UTF-16LE characters.
inline constexpr uint32_t serial_number_control_code = 0x5500601C;

struct ControlResult {
    bool delivered = false;       // the device answered
    uint32_t status = 0;          // the device's status, 0 = success
    std::vector<uint8_t> output;  // at most the output size asked for
    int error = 0;                // errno when not delivered
};

// Sends one control code on a connection of its own.
ControlResult device_control(const std::string& path, uint32_t code, uint32_t output_size,
                             int answer_timeout_ms = device_answer_timeout_ms);

} // namespace vz::platform
