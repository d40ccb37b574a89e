// The socket calls of the Bluetooth socket stream. Results follow the socket calls: a count or -1,
// with the error number handed back.
#pragma once
#include <cstddef>

namespace vz::platform {

inline constexpr int no_socket = -1;

long socket_send(int socket, const void* data, size_t length, int* error);
long socket_recv(int socket, void* buffer, size_t capacity, int* error);
// Shuts the socket down both ways; false with the error number on failure.
bool socket_shutdown_both(int socket, int* error);
bool socket_close(int socket, int* error);

// Errors that only say the socket was interrupted, aborted or shut down: a receive ends quietly.
bool socket_error_is_quiet(int error);

} // namespace vz::platform
