// Socket addresses and whole transfers on a stream socket, shared by the USB device layer and the simulated device.
#pragma once
#include <cstddef>
#include <string>
#include <sys/un.h>

namespace vz::platform {

// `address` names the Unix-domain socket at `path`; false with errno ENAMETOOLONG when the path does not
// fit.
bool unix_socket_address(const std::string& path, sockaddr_un& address);

// Sends every byte (no SIGPIPE); false when the peer is gone or the socket fails.
bool send_all(int fd, const void* data, size_t length);

// Whether someone listens on the Unix-domain socket at `path`, asked without waiting: 0 when a connect
// is taken or waits in a full backlog, else the connect's errno. ECONNREFUSED: the node is left by an
// owner that is gone (nobody listens on it any more).
int listener_check(const std::string& path);

// Receives exactly `length` bytes, waiting at most `timeout_ms` for each part; false with errno
// ETIMEDOUT when they do not come in time, ENODEV when the peer closed.
bool receive_exactly(int fd, void* data, size_t length, int timeout_ms);

} // namespace vz::platform
