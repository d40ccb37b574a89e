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

#include "platform/socket_io.h"

namespace vz::sim {

namespace {

// A node that an earlier owner left, with nobody listening on it, is taken back before the next look.
constexpr int placing_attempts = 4;

bool renamed(const std::string& from, const std::string& to)
{
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

// Moves the staged node to `node`: 0, or the errno for `node`. A node already there that refuses
// connections was left by a server that was killed or crashed, and is taken back: first moved into the
// private staging folder, so that of two servers finding it at once only one removes it, then removed
// once it still refuses there (a live node moved in between goes back). `served` tells that someone
// listens on the node in the way.
int place_node(const std::string& staged_node, const std::string& node, const std::string& staging, bool& served)
{
    const std::string left = staging + "/left";
    for (int attempt = 0; attempt < placing_attempts; ++attempt) {
        if (renamed(staged_node, node))
            return 0;
        if (errno != EEXIST)
            return errno;
        const int found = vz::platform::listener_check(node);
        if (found == ENOENT)
            continue;
        if (found != ECONNREFUSED) {
            served = found == 0;
            return EADDRINUSE;
        }
        if (!renamed(node, left)) {
            if (errno == ENOENT)
                continue;
            return errno;
        }
        if (vz::platform::listener_check(left) != ECONNREFUSED) {
            renamed(left, node);
            ::unlink(left.c_str());
            served = true;
            return EADDRINUSE;
        }
        ::unlink(left.c_str());
    }
    return EADDRINUSE;
}

} // namespace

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
    bool served = false;
    if (error == 0 && staged_node.size() >= sizeof address.sun_path)
        error = ENAMETOOLONG;
    else if (error == 0 &&
             (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0))
        error = errno;
    else if (error == 0)
        error = place_node(staged_node, node, staging, served);
    ::unlink(staged_node.c_str());
    ::rmdir(staging.c_str());
    if (error != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::system_error(error, std::generic_category(), served ? node + " is served by another program" : node);
    }
    return fd;
}

} // namespace vz::sim
