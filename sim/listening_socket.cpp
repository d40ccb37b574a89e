#include "sim/listening_socket.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>

namespace vz::sim {

int listening_socket(const std::string& directory, const std::string& node)
{
    static std::atomic<unsigned> staged{0};
    const std::string staging = directory + "/.plug" + std::to_string(::getpid()) + "-" + std::to_string(++staged);
    if (::mkdir(staging.c_str(), 0700) != 0)
        throw std::system_error(errno, std::generic_category(), staging);
    const std::string staged_node = staging + "/n";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, staged_node.c_str(), std::min(staged_node.size() + 1, sizeof address.sun_path));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int error = fd < 0 ? errno : 0;
    if (error == 0 && (staged_node.size() >= sizeof address.sun_path ||
                       ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                       ::listen(fd, 8) != 0 ||
                       ::renameat2(AT_FDCWD, staged_node.c_str(), AT_FDCWD, node.c_str(), RENAME_NOREPLACE) != 0))
        error = staged_node.size() >= sizeof address.sun_path ? ENAMETOOLONG : errno == EEXIST ? EADDRINUSE : errno;
    ::unlink(staged_node.c_str());
    ::rmdir(staging.c_str());
    if (error != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::system_error(error, std::generic_category(), node);
    }
    return fd;
}

} // namespace vz::sim
