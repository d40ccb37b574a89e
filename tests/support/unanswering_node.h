// A device node whose owner never answers: it takes connections and stays silent, or, with its
// backlog full, never even takes them, so a connect to it waits.
#pragma once
#include <string>

#include <sys/socket.h>
#include <unistd.h>

#include "platform/socket_io.h"

namespace vz::test {

class UnansweringNode {
public:
    enum class Kind { silent, never_accepts };

    UnansweringNode(std::string path, Kind kind) : path_(std::move(path))
    {
        sockaddr_un address{};
        if (!platform::unix_socket_address(path_, address))
            return;
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A backlog of 0 holds one connection; the filler takes it.
        const int backlog = kind == Kind::silent ? 16 : 0;
        ready_ = listener_ >= 0 && ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(listener_, backlog) == 0;
        if (ready_ && kind == Kind::never_accepts) {
            filler_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ready_ = filler_ >= 0 && ::connect(filler_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        }
    }
    UnansweringNode(const UnansweringNode&) = delete;
    UnansweringNode& operator=(const UnansweringNode&) = delete;
    // Closing the listener also wakes a connect that still waits on it.
    ~UnansweringNode() { close(); }

    void close()
    {
        for (int* fd : {&filler_, &listener_}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
        ::unlink(path_.c_str());
    }

    bool ready() const { return ready_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int listener_ = -1;
    int filler_ = -1;
    bool ready_ = false;
};

} // namespace vz::test
