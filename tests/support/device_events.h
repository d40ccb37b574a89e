// Test helpers: socket nodes in a device folder and a collector of device changes.
#pragma once
#include "platform/device_notifications.h"
#include "platform/socket_io.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vz::test {

// Creates a socket node at `path` as a device interface appears (bound, then the socket closed).
inline bool create_socket_node(const std::string& path)
{
    sockaddr_un address{};
    if (!platform::unix_socket_address(path, address))
        return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return bound;
}

class DeviceChangeLog {
public:
    using Entry = std::pair<platform::DeviceChangeKind, std::string>;

    void add(platform::DeviceChangeKind kind, const std::string& path)
    {
        {
            std::lock_guard lock(mutex_);
            entries_.emplace_back(kind, path);
        }
        changed_.notify_all();
    }

    // The entries once there are at least `count` of them, or what came within the bound.
    std::vector<Entry> wait_for(size_t count, std::chrono::milliseconds bound = std::chrono::seconds(5))
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, bound, [&] { return entries_.size() >= count; });
        return entries_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Entry> entries_;
};

} // namespace vz::test
