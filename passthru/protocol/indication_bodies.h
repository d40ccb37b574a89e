// What some indications (cIndication) carry after their code and time stamp, from byte 20 of the
// frame: the raw frame of a segment report (iMsgTxDoneFC, iMsgTxDoneSegment) and the filter handle
// of an ISO 15765 receive that stopped (iMsgRxCFTimeout, iMsgRxCFInvalid, iMsgRxFCTimeout).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "passthru/protocol/device_command_bodies.h"
#include "passthru/protocol/wire_protocol.h"

namespace wire {

constexpr size_t off_indication_extra = off_indication_code + indication_body_size;

// The bytes of an indication frame of `length` bytes after its time stamp; none when it stops before.
inline cBodyBytes indication_extra(const uint8_t* frame, size_t length)
{
    return length > off_indication_extra ? cBodyBytes(frame + off_indication_extra, length - off_indication_extra)
                                         : cBodyBytes();
}

// A segment report: the frame's status word, its twelve bytes (identifier, then data) and length.
struct cSegmentReport {
    static constexpr size_t frame_bytes_max = 12;
    static constexpr size_t size = 4 + frame_bytes_max + 2;
    uint32_t status = 0;
    uint8_t frame[frame_bytes_max] = {};
    uint16_t frame_length = 0; // as stated; may exceed frame_bytes_max

    void write(uint8_t* extra) const
    {
        put_u32(extra, status);
        std::memcpy(extra + 4, frame, frame_bytes_max);
        put_u16(extra + 4 + frame_bytes_max, frame_length);
    }
    static bool read(cBodyBytes extra, cSegmentReport& out)
    {
        if (extra.size() < size)
            return false;
        out.status = get_u32(extra.data());
        std::memcpy(out.frame, extra.data() + 4, frame_bytes_max);
        out.frame_length = get_u16(extra.data() + 4 + frame_bytes_max);
        return true;
    }
};

// The device's handle of the flow-control filter whose receive stopped.
struct cFilterIndication {
    uint32_t hdev = 0;
    static constexpr uint32_t cFilterIndication::*words[] = {&cFilterIndication::hdev};
    static constexpr size_t size = words_size(words);
    void write(uint8_t* body) const { write_words(*this, body); }
    static bool read(cBodyBytes body, cFilterIndication& out) { return read_words(body, out); }
};

} // namespace wire
