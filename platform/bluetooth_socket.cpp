/*
 * Wraps send, recv, shutdown and close so that each hands its errno back through an optional
 * pointer, with 0 on success.
 */
#include "platform/bluetooth_socket.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace vz::platform {

namespace {

// Reads errno only when the result is negative, so a leftover errno from an earlier call is never
// reported after a success. A null error pointer skips the report.
long checked(long result, int* error)
{
    if (error)
        *error = result < 0 ? errno : 0;
    return result;
}

} // namespace

long socket_send(int socket, const void* data, size_t length, int* error)
{
    // With MSG_NOSIGNAL, a send to a peer that has closed returns -1 with EPIPE instead of raising
    // SIGPIPE.
    return checked(::send(socket, data, length, MSG_NOSIGNAL), error);
}

long socket_recv(int socket, void* buffer, size_t capacity, int* error)
{
    return checked(::recv(socket, buffer, capacity, 0), error);
}

bool socket_shutdown_both(int socket, int* error)
{
    return checked(::shutdown(socket, SHUT_RDWR), error) == 0;
}

bool socket_close(int socket, int* error)
{
    return checked(::close(socket), error) == 0;
}

bool socket_error_is_quiet(int error)
{
    return error == EINTR || error == ECONNABORTED || error == ESHUTDOWN;
}

} // namespace vz::platform
