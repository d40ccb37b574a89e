// A CAN message's identifier: its first four data bytes, most significant first, as a host writes it
// into a message and the device carries it in the messages it sends and receives.
#pragma once
#include <cstddef>
#include <cstdint>

namespace wire {

constexpr size_t can_id_size = 4;

constexpr uint32_t can_id_read(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

constexpr void can_id_write(uint8_t* bytes, uint32_t id)
{
    bytes[0] = static_cast<uint8_t>(id >> 24);
    bytes[1] = static_cast<uint8_t>(id >> 16);
    bytes[2] = static_cast<uint8_t>(id >> 8);
    bytes[3] = static_cast<uint8_t>(id);
}

} // namespace wire
