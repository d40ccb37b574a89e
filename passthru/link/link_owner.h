// What a link needs of the device object that owns it. The device implements this; tests stand in
// for it.
#pragma once
#include <cstdint>

class cLinkOwner {
public:
    // The link kind (link_kind.h), read on every stream call: USB, Bluetooth socket, any other value
    // Bluetooth serial port.
    virtual uint32_t link_type() const = 0;
    // On the reader thread, for each complete frame from the device (payload only).
    virtual void dispatch_inbound_frame(const uint8_t* frame, uint32_t length) = 0;
    // On the reader thread, when it found the connection lost; must not wait for the reader thread.
    virtual void connection_broken() = 0;

protected:
    ~cLinkOwner() = default;
};
