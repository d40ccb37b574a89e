// A device node whose owner never answers: it takes connections and stays silent, or, with its
// backlog full, never even takes them, so a connect to it waits, or takes each and hangs up at once.
#pragma once
#include <string>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/socket_io.h"

namespace vz::test {

class UnansweringNode {
public:
    enum class Kind { silent, never_accepts, hangs_up };

    UnansweringNode(std::string path, Kind kind) : path_(std::move(path))
    {
        sockaddr_un address{};
        if (!platform::unix_socket_address(path_, address))
            return;
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A backlog of 0 holds one connection; the filler takes it.
        const int backlog = kind == Kind::never_accepts ? 0 : 16;
        ready_ = listener_ >= 0 && ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(listener_, backlog) == 0;
        if (ready_ && kind == Kind::never_accepts) {
            filler_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ready_ = filler_ >= 0 && ::connect(filler_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        }
        if (ready_ && kind == Kind::hangs_up) {
            ready_ = ::pipe(stop_) == 0;
            if (ready_)
                hanger_ = std::thread([this] { hang_up_each(); });
        }
    }
    UnansweringNode(const UnansweringNode&) = delete;
    UnansweringNode& operator=(const UnansweringNode&) = delete;
    // Closing the listener also wakes a connect that still waits on it.
    ~UnansweringNode() { close(); }

    void close()
    {
        if (hanger_.joinable()) {
            const char stop = 0;
            (void)!::write(stop_[1], &stop, 1);
            hanger_.join();
        }
        for (int* fd : {&filler_, &listener_, &stop_[0], &stop_[1]}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
        ::unlink(path_.c_str());
    }

    bool ready() const { return ready_; }
    const std::string& path() const { return path_; }

private:
    void hang_up_each()
    {
        for (;;) {
            pollfd p[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 || (p[1].revents & POLLIN) != 0)
                return;
            const int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0)
                continue;
            // The request read first: a socket closed with bytes unread resets instead of ending.
            char request[16];
            (void)!::recv(connection, request, sizeof request, 0);
            ::close(connection);
        }
    }

    std::string path_;
    int listener_ = -1;
    int filler_ = -1;
    int stop_[2] = {-1, -1};
    std::thread hanger_;
    bool ready_ = false;
};

} // namespace vz::test
