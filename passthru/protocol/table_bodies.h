// The bodies of the table commands (cTableAddEntry, cTableRemoveEntry, cTableClear) from byte 12 of
// the frame: each begins with the table it works on (DeviceTable); an addition goes on with the
// entry of that table. The sender writes them here and the device reads them here.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "passthru/protocol/device_command_bodies.h"
#include "passthru/protocol/wire_protocol.h"

namespace wire {

// The first word of every table command, and the whole body of cTableClear.
struct cTableRequest {
    uint32_t table = 0;
    static constexpr uint32_t cTableRequest::*words[] = {&cTableRequest::table};
    static constexpr size_t size = words_size(words);
    void write(uint8_t* body) const { write_words(*this, body); }
    static bool read(cBodyBytes body, cTableRequest& out) { return read_words(body, out); }
};

// cTableRemoveEntry: the table and the device's handle of the entry.
struct cTableRemoveRequest {
    uint32_t table = 0;
    uint32_t hdev = 0;
    static constexpr uint32_t cTableRemoveRequest::*words[] = {&cTableRemoveRequest::table, &cTableRemoveRequest::hdev};
    static constexpr size_t size = words_size(words);
    void write(uint8_t* body) const { write_words(*this, body); }
    static bool read(cBodyBytes body, cTableRemoveRequest& out) { return read_words(body, out); }
};

// cTableAddEntry's reply: the device's handle of the new entry.
struct cTableAddReply {
    uint32_t hdev = 0;
    static constexpr uint32_t cTableAddReply::*words[] = {&cTableAddReply::hdev};
    static constexpr size_t size = words_size(words);
    void write(uint8_t* body) const { write_words(*this, body); }
    static bool read(cBodyBytes body, cTableAddReply& out) { return read_words(body, out); }
};

// A pass or block filter (table 0 or 1): u16 TxFlags, the filter type, the pattern's size, then the
// mask and the pattern. The reader takes the pattern's stated size from the end and the mask as what
// lies before it, so that the device can refuse a mask and pattern of different sizes.
struct cFilterAddRequest {
    static constexpr size_t head_size = 8;
    uint32_t table = table_pass_filters;
    uint16_t tx_flags = 0;
    uint8_t filter_type = 0;
    uint8_t pattern_size = 0; // as stated; the pattern read may be shorter when the body is
    cBodyBytes mask;          // not owned
    cBodyBytes pattern;       // not owned

    size_t size() const { return head_size + mask.size() + pattern.size(); }
    size_t write(uint8_t* body) const
    {
        put_u32(body, table);
        put_u16(body + 4, tx_flags);
        body[6] = filter_type;
        body[7] = pattern_size;
        if (!mask.empty())
            std::memcpy(body + head_size, mask.data(), mask.size());
        if (!pattern.empty())
            std::memcpy(body + head_size + mask.size(), pattern.data(), pattern.size());
        return size();
    }
    static bool read(cBodyBytes body, cFilterAddRequest& out)
    {
        if (body.size() < head_size)
            return false;
        out.table = get_u32(body.data());
        out.tx_flags = get_u16(body.data() + 4);
        out.filter_type = body[6];
        out.pattern_size = body[7];
        const size_t rest = body.size() - head_size;
        const size_t mask_size = rest >= out.pattern_size ? rest - out.pattern_size : 0;
        out.mask = body.subspan(head_size, mask_size);
        out.pattern = body.subspan(head_size + mask_size, std::min<size_t>(out.pattern_size, rest - mask_size));
        return true;
    }
};

// An ISO 15765 flow-control filter (table 2): u32 TxFlags, the mask's first byte, then the pattern's
// and the flow-control message's identifier (most significant first) and address byte.
struct cFlowFilterAddRequest {
    static constexpr size_t filter_bytes = 5;
    static constexpr size_t size = 9 + 2 * filter_bytes;
    uint32_t tx_flags = 0;
    uint8_t mask_first = 0;
    uint8_t pattern[filter_bytes] = {};
    uint8_t flow[filter_bytes] = {};

    void write(uint8_t* body) const
    {
        put_u32(body, table_flow_filters);
        put_u32(body + 4, tx_flags);
        body[8] = mask_first;
        std::memcpy(body + 9, pattern, filter_bytes);
        std::memcpy(body + 9 + filter_bytes, flow, filter_bytes);
    }
    static bool read(cBodyBytes body, cFlowFilterAddRequest& out)
    {
        if (body.size() < size)
            return false;
        out.tx_flags = get_u32(body.data() + 4);
        out.mask_first = body[8];
        std::memcpy(out.pattern, body.data() + 9, filter_bytes);
        std::memcpy(out.flow, body.data() + 9 + filter_bytes, filter_bytes);
        return true;
    }
};

// A periodic message (table 4): u32 interval in ms, u32 TxFlags, the message's size, its data.
struct cPeriodicAddRequest {
    static constexpr size_t head_size = 13;
    uint32_t interval_ms = 0;
    uint32_t tx_flags = 0;
    cBodyBytes data; // not owned, at most 255 bytes

    size_t size() const { return head_size + data.size(); }
    size_t write(uint8_t* body) const
    {
        put_u32(body, table_periodic_msgs);
        put_u32(body + 4, interval_ms);
        put_u32(body + 8, tx_flags);
        body[12] = static_cast<uint8_t>(data.size());
        if (!data.empty())
            std::memcpy(body + head_size, data.data(), data.size());
        return size();
    }
    static bool read(cBodyBytes body, cPeriodicAddRequest& out)
    {
        if (body.size() < head_size || body.size() < head_size + body[12])
            return false;
        out.interval_ms = get_u32(body.data() + 4);
        out.tx_flags = get_u32(body.data() + 8);
        out.data = body.subspan(head_size, body[12]);
        return true;
    }
};

// A repeated message (table 5): u32 interval in ms, u32 TxFlags, the message's and the pattern's
// sizes, the condition, then the message, the pattern and the mask (of the pattern's size).
struct cRepeatAddRequest {
    static constexpr size_t head_size = 15;
    uint32_t interval_ms = 0;
    uint32_t tx_flags = 0;
    uint8_t condition = 0;
    cBodyBytes message; // not owned, each at most 255 bytes
    cBodyBytes pattern;
    cBodyBytes mask;

    size_t size() const { return head_size + message.size() + pattern.size() + mask.size(); }
    size_t write(uint8_t* body) const
    {
        put_u32(body, table_repeat_msgs);
        put_u32(body + 4, interval_ms);
        put_u32(body + 8, tx_flags);
        body[12] = static_cast<uint8_t>(message.size());
        body[13] = static_cast<uint8_t>(pattern.size());
        body[14] = condition;
        uint8_t* at = body + head_size;
        for (const cBodyBytes part : {message, pattern, mask}) {
            if (!part.empty())
                std::memcpy(at, part.data(), part.size());
            at += part.size();
        }
        return size();
    }
    static bool read(cBodyBytes body, cRepeatAddRequest& out)
    {
        if (body.size() < head_size)
            return false;
        const size_t message_size = body[12];
        const size_t pattern_size = body[13];
        if (body.size() < head_size + message_size + 2 * pattern_size)
            return false;
        out.interval_ms = get_u32(body.data() + 4);
        out.tx_flags = get_u32(body.data() + 8);
        out.condition = body[14];
        out.message = body.subspan(head_size, message_size);
        out.pattern = body.subspan(head_size + message_size, pattern_size);
        out.mask = body.subspan(head_size + message_size + pattern_size, pattern_size);
        return true;
    }
};

} // namespace wire
