/*
 * Maps device instance ids to socket files in the interface directory, and lists and finds them.
 * It talks to a device over a fresh Unix-domain connection for each open, query or control
 * request. Each connection comes from connect_to under one deadline, and its first byte names its
 * kind. Data and query connections then read a one-byte answer. Control connections send the code
 * and output size, then read an 8-byte head followed by the payload. An accepted data connection
 * goes to the WakeableStream base through adopt.
 */
#include "platform/usb_device.h"

#include "platform/byte_order.h"
#include "platform/socket_io.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace vz::platform {

namespace {

// Sets how long a send, and so a connect, on `fd` may wait; 0 waits without a bound.
void set_send_timeout(int fd, std::chrono::milliseconds timeout)
{
    timeval limit{};
    // Example: 2500 ms gives tv_sec 2 and tv_usec 500000.
    limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// Connects a stream socket to `path` within `timeout_ms`: a node whose owner listens but never accepts
// keeps a connect waiting for room in its backlog. -1 with errno set on failure, ETIMEDOUT when the
// time ran out.
int connect_to(const std::string& path, int timeout_ms)
{
    sockaddr_un address{};
    if (!unix_socket_address(path, address))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    using std::chrono::milliseconds;
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(timeout_ms);
    int error = 0;
    for (;;) {
        // The remaining time is recomputed each round, so retries after EINTR share one deadline
        // instead of each getting the full timeout_ms.
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            error = ETIMEDOUT;
            break;
        }
        set_send_timeout(fd, left);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            // Resets the bound so the returned descriptor's later sends are not limited by what
            // was left of the connect deadline.
            set_send_timeout(fd, milliseconds(0));
            return fd;
        }
        if (errno == EINTR)
            continue;
        // A connect whose send timeout ran out while the backlog stayed full.
        error = errno == EAGAIN ? ETIMEDOUT : errno;
        break;
    }
    ::close(fd);
    errno = error;
    return -1;
}

// Sends the connection's first byte and reads the device's answer: 0 when it is accepted (the device
// is free), EBUSY when it is held, else errno.
int ask_device(int fd, char kind, int answer_timeout_ms)
{
    uint8_t answer = open_busy;
    if (!send_all(fd, &kind, 1) || !receive_exactly(fd, &answer, 1, answer_timeout_ms))
        return errno;
    // Any answer byte other than open_accepted counts as busy.
    return answer == open_accepted ? 0 : EBUSY;
}

} // namespace

std::string device_interface_directory()
{
    const char* dir = std::getenv("VZ_DEVICE_DIR");
    // An empty VZ_DEVICE_DIR counts as unset.
    return dir && *dir ? std::string(dir) : std::string(VZ_DEVICE_INTERFACE_CLASS);
}

std::wstring device_hardware_id()
{
    const std::string id = VZ_DEVICE_HARDWARE_ID;
    // Each byte is widened to one wide character, matching the Latin-1 rule of the file-name
    // conversions.
    return std::wstring(id.begin(), id.end());
}

// Names are Latin-1: one byte, one character.
std::string device_interface_file_name(const std::wstring& instance_id)
{
    std::string name(instance_id.size(), '\0');
    std::transform(instance_id.begin(), instance_id.end(), name.begin(), [](wchar_t c) {
        // Characters above 0xFF lose their high bits, so an id holding one cannot be recovered
        // from its file name.
        return c == L'\\' ? '#' : static_cast<char>(static_cast<unsigned char>(c & 0xFF));
    });
    return name;
}

std::wstring instance_id_from_file_name(const std::string& file_name)
{
    std::wstring id(file_name.size(), L'\0');
    std::transform(file_name.begin(), file_name.end(), id.begin(), [](char c) {
        // Every '#' becomes a backslash, so an id that itself contained '#' comes back with a
        // backslash in that place.
        return c == '#' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
    });
    return id;
}

std::vector<DeviceInterface> list_device_interfaces(int* error)
{
    std::vector<DeviceInterface> found;
    const std::string dir = device_interface_directory();
    DIR* listing = ::opendir(dir.c_str());
    if (error != nullptr)
        *error = listing == nullptr && errno != ENOENT ? errno : 0;
    if (listing == nullptr)
        return found;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = dir + "/" + name;
        struct stat info{};
        // lstat does not follow links, so only socket nodes themselves count, not links to them.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode))
            continue;
        found.push_back({instance_id_from_file_name(name), path});
    }
    ::closedir(listing);
    // readdir order is unspecified. Sorting by full path within one directory gives file-name
    // order.
    std::sort(found.begin(), found.end(),
              [](const DeviceInterface& a, const DeviceInterface& b) { return a.path < b.path; });
    return found;
}

std::optional<DeviceInterface> find_device_interface(const std::wstring& instance_id)
{
    // The name is built directly, so one lstat decides presence without reading the directory.
    const std::string path = device_interface_directory() + "/" + device_interface_file_name(instance_id);
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode))
        return std::nullopt;
    return DeviceInterface{instance_id, path};
}

bool UsbDevice::open(const std::string& path, int answer_timeout_ms)
{
    // Any earlier connection is dropped first, so a failed open leaves the object closed.
    close();
    const int fd = connect_to(path, answer_timeout_ms);
    if (fd < 0) {
        set_error(errno);
        return false;
    }
    // On failure the descriptor is closed here. On success adopt takes it, and adopt also closes
    // it if it cannot finish setting up.
    if (const int error = ask_device(fd, connection_data, answer_timeout_ms); error != 0) {
        set_error(error);
        ::close(fd);
        return false;
    }
    return adopt(fd);
}

int query_device(const std::string& path, int answer_timeout_ms)
{
    const int fd = connect_to(path, answer_timeout_ms);
    if (fd < 0)
        return errno;
    // The query connection is closed right after the answer, so the device is never held past it.
    const int error = ask_device(fd, connection_query, answer_timeout_ms);
    ::close(fd);
    return error;
}

ControlResult device_control(const std::string& path, uint32_t code, uint32_t output_size,
                             int answer_timeout_ms)
{
    ControlResult result;
    const int fd = connect_to(path, answer_timeout_ms);
    if (fd < 0) {
        result.error = errno;
        return result;
    }
    // Request layout: the kind byte, then the code at offset 1 and the output size at offset 5,
    // four bytes each.
    uint8_t request[9] = {static_cast<uint8_t>(connection_control)};
    put_u32(request + 1, code);
    put_u32(request + 5, output_size);
    // The reply head holds the status in bytes 0-3 and the payload length in bytes 4-7.
    uint8_t head[8] = {};
    if (!send_all(fd, request, sizeof request) || !receive_exactly(fd, head, sizeof head, answer_timeout_ms)) {
        result.error = errno;
        ::close(fd);
        return result;
    }
    const uint32_t length = get_u32(head + 4);
    // The device may not hand back more than the caller's buffer holds.
    if (length > output_size) {
        result.error = EMSGSIZE;
        ::close(fd);
        return result;
    }
    // A length of zero gives empty output, and receive_exactly then returns true without polling.
    result.output.resize(length);
    if (!receive_exactly(fd, result.output.data(), length, answer_timeout_ms)) {
        result.error = errno;
        result.output.clear();
        ::close(fd);
        return result;
    }
    ::close(fd);
    // delivered is set only after the whole payload has arrived. A nonzero status still counts as
    // delivered.
    result.delivered = true;
    result.status = get_u32(head);
    return result;
}

} // namespace vz::platform
