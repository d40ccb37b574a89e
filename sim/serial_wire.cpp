/*
 * Computes the K-line checksum byte, and whether the device reports that byte apart from the
 * received data.
 */
#include "sim/serial_wire.h"

#include "sim/device_resources.h"

namespace vz::sim {

uint8_t kline_checksum(const uint8_t* data, size_t size)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < size; ++i)
        sum += data[i];
    // Keeps the low byte of the sum: 0x68+0x6A+0xF1+0x01+0x00 = 0x1C4 gives 0xC4.
    return static_cast<uint8_t>(sum);
}

bool checksum_apart(uint8_t resource, uint32_t connect_flags)
{
    return adds_kline_checksum(resource) && (connect_flags & no_checksum_flag) == 0;
}

} // namespace vz::sim
