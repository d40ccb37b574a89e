// J2534 messages in CAN form as the tests build and read them: the identifier in Data[0..3], most
// significant byte first, then the frame's bytes.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <span>

#include "passthru/protocol/can_id.h"
#include "velkqx32.h"

namespace vz::test {

inline PASSTHRU_MSG can_msg(uint32_t protocol, uint32_t id, std::span<const uint8_t> data = {},
                            uint32_t tx_flags = 0)
{
    PASSTHRU_MSG m{};
    m.ProtocolID = protocol;
    m.TxFlags = tx_flags;
    wire::can_id_write(m.Data, id);
    m.DataSize = wire::can_id_size;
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
    return wire::can_id_read(m.Data);
}

} // namespace vz::test
