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

// The present interfaces, in file-name order. `error`, when given, gets 0, or errno when the directory
// is there but cannot be read (no permission, no descriptor left); a missing one lists nothing.
std::vector<DeviceInterface> list_device_interfaces(int* error = nullptr);
// The present interface of one instance id.
std::optional<DeviceInterface> find_device_interface(const std::wstring& instance_id);

// The first byte of a connection says what it is for.
inline constexpr char connection_data = 'D';
inline constexpr char connection_control = 'C';
// Asks whether the device is free without taking it, so that a listing never holds it for a moment in
// which another program's open would find it busy.
inline constexpr char connection_query = 'Q';
// The device's answer to an exclusive open, and to a query.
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

// Whether the device at `path` is free, asked on a connection of its own that takes nothing: 0 when it
// is, EBUSY when someone holds it, else the errno of the connect or the answer (ECONNREFUSED: nobody
// serves the node; EACCES: no permission for it; EMFILE: no descriptor left; ETIMEDOUT: no answer).
int query_device(const std::string& path, int answer_timeout_ms = device_answer_timeout_ms);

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
