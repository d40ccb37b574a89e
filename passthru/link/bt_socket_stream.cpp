/*
 * Runs the Bluetooth socket stream. Initialising forgets any socket and leaves the stream stopped.
 * Writes send under the object's lock, reads receive without it, and both count bytes and return
 * -1 once stopped or on an error. Closing clears the running flag by exchange, so only one caller
 * shuts the socket down and closes it under the lock.
 */
#include "passthru/link/bt_socket_stream.h"

#include "passthru/common/debug_log.h"
#include "passthru/link/polled_stream.h"

using namespace vz::platform;

cHardwareStreamBtSocket::~cHardwareStreamBtSocket()
{
    close();
    // Close returns early when the stream never ran, so a socket still held is closed here.
    if (socket != no_socket)
        close_socket();
}

void cHardwareStreamBtSocket::initialize(const std::wstring&)
{
    if (running.load())
        log_line(L"    cHardwareStreamBt::initialize called when already running");
    socket = no_socket;
    running.store(0);
}

void cHardwareStreamBtSocket::close_socket()
{
    int error = 0;
    if (!socket_close(socket, &error))
        log_line(L"   BT closesocket error: %d", error);
    // Reset even when closing failed, so no later call closes the same socket again.
    socket = no_socket;
}

void cHardwareStreamBtSocket::close()
{
    if (!running.exchange(0))
        return;
    LockGuard guard(*this);
    int error = 0;
    if (!socket_shutdown_both(socket, &error))
        log_line(L"   BT shutdown error: %d", error);
    close_socket();
    log_line(L"   Bluetooth socket connection closed.");
}

int32_t cHardwareStreamBtSocket::write(const uint8_t* buffer, uint32_t length)
{
    if (!running.load())
        return -1;
    int error = 0;
    long n = 0;
    {
        LockGuard guard(*this);
        n = socket_send(socket, buffer, length, &error);
    }
    if (n < 0) {
        log_line(L"   BT send failed with error: %d", error);
        return -1;
    }
    bytes_tx += static_cast<uint32_t>(n);
    return static_cast<int32_t>(n);
}

int32_t cHardwareStreamBtSocket::read(uint8_t* buffer)
{
    if (!running.load())
        return -1;
    int error = 0;
    const long n = socket_recv(socket, buffer, stream_read_size, &error);
    if (n < 0) {
        // Errors the platform counts as quiet still return -1 but go unlogged.
        if (!socket_error_is_quiet(error))
            log_line(L"   BT recv failed with error: %d", error);
        return -1;
    }
    bytes_rx += static_cast<uint32_t>(n);
    return static_cast<int32_t>(n);
}

void cHardwareStreamBtSocket::dump_stats(std::wostream& out)
{
    write_stream_totals(out, L"  BT Serial port has seen:", bytes_tx.load(), bytes_rx.load());
}
