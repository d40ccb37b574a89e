// J2534 messages in CAN form as the tests build and read them: the identifier in Data[0..3], most
// significant byte first, then the frame's bytes.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <span>

#include "velkqx32.h"

namespace vz::test {

inline PASSTHRU_MSG can_msg(uint32_t protocol, uint32_t id, std::span<const uint8_t> data = {},
                            uint32_t tx_flags = 0)
{
    PASSTHRU_MSG m{};
    m.ProtocolID = protocol;
    m.TxFlags = tx_flags;
    m.Data[0] = static_cast<uint8_t>(id >> 24);
    m.Data[1] = static_cast<uint8_t>(id >> 16);
    m.Data[2] = static_cast<uint8_t>(id >> 8);
    m.Data[3] = static_cast<uint8_t>(id);
    m.DataSize = 4;
    for (const uint8_t b : data)
        m.Data[m.DataSize++] = b;
    return m;
}

inline PASSTHRU_MSG can_msg(uint32_t protocol, uint32_t id, std::initializer_list<uint8_t> data,
                            uint32_t tx_flags = 0)
{
    return can_msg(protocol, id, std::span<const uint8_t>(data.begin(), data.size()), tx_flags);
}

inline uint32_t id_of(const PASSTHRU_MSG& m)
{
    return static_cast<uint32_t>(m.Data[0]) << 24 | static_cast<uint32_t>(m.Data[1]) << 16 |
           static_cast<uint32_t>(m.Data[2]) << 8 | m.Data[3];
}

} // namespace vz::test
