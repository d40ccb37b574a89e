// The device's five-baud initialisation (cIoctl sub-id 0), shared by the K-line and the echo-byte
// UART channels: what the device saw on the line after it sent the target address.
#pragma once
#include <cstdint>

#include "passthru/common/valdra_address.h"

class cPassThruDevice;
struct cReply;

struct cFiveBaudAnswer {
    int32_t status = 0;
    // Bytes seen, never more than the reply holds: address, sync, key 1, key 2, then up to two more.
    uint32_t count = 0;
    uint8_t bytes[6] = {};

    uint8_t sync() const { return bytes[1]; }
    uint8_t key1() const { return bytes[2]; }
    uint8_t key2() const { return bytes[3]; }
};

// One transaction into `reply`; its failure (no reply, a broken device) raises the disconnect error.
cFiveBaudAnswer send_five_baud_init(cPassThruDevice& device, cValdraAddress at, uint8_t target_address,
                                    const char* wait_label, cReply& reply);
// The device's error for any status but 0, 520 and 521.
void require_five_baud_status(cPassThruDevice& device, const cReply& reply);
