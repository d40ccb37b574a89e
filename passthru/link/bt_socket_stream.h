// The Bluetooth socket stream. It opens nothing: a link of this kind fails on its first read.
#pragma once
#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>

#include "passthru/common/lock.h"
#include "platform/bluetooth_socket.h"

class cFIFO;

class cHardwareStreamBtSocket : public Lock {
public:
    explicit cHardwareStreamBtSocket(cFIFO* owner_link) : link(owner_link) {}
    ~cHardwareStreamBtSocket() override;

    void initialize(const std::wstring& instance_id);
    void close();
    int32_t write(const uint8_t* buffer, uint32_t length);
    int32_t read(uint8_t* buffer);
    void dump_stats(std::wostream& out);

    int socket = vz::platform::no_socket;
    cFIFO* const link;
    std::atomic<uint8_t> running{0};
    std::atomic<uint32_t> bytes_rx{0};
    std::atomic<uint32_t> bytes_tx{0};

private:
    void close_socket();
};
