// The Bluetooth socket stream. It opens nothing: a link of this kind fails on its first read.
#pragma once
#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>

#include "passthru/common/lock.h"
#include "passthru/link/link_stream.h"
#include "platform/bluetooth_socket.h"

class cFIFO;

// The lock keeps a send and the shutdown in close apart; receives do not take it.
class cHardwareStreamBtSocket : public Lock, public cLinkStream {
public:
    explicit cHardwareStreamBtSocket(cFIFO* owner_link) : link(owner_link) {}
    ~cHardwareStreamBtSocket() override;

    void initialize(const std::wstring& instance_id) override;
    void close() override;
    int32_t write(const uint8_t* buffer, uint32_t length) override;
    int32_t read(uint8_t* buffer) override;
    void dump_stats(std::wostream& out) override;

    // Holds no_socket when no socket is held; initialize and close_socket set it back to that.
    int socket = vz::platform::no_socket;
    cFIFO* const link;
    // Nonzero while running; each read and write checks it, and close clears it by exchange.
    std::atomic<uint8_t> running{0};
    // Byte totals of successful receives and sends, shown by the stats.
    std::atomic<uint32_t> bytes_rx{0};
    std::atomic<uint32_t> bytes_tx{0};

private:
    void close_socket();
};
