// The bodies of the device commands that carry fixed words: each request's body from byte 12 of the
// frame (after cWireHeader) and each reply's from byte 20 (after cWireResponse), with the write the
// sender uses and the read the receiver uses. A read refuses a body shorter than its layout.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "passthru/protocol/wire_protocol.h"

namespace wire {

using cBodyBytes = std::span<const uint8_t>;

// The bytes a body's write lays out: the layout's fixed `size`, or the body's own `size()`.
template <class Body>
constexpr size_t body_size([[maybe_unused]] const Body& body)
{
    if constexpr (requires { Body::size + 0; })
        return Body::size;
    else
        return body.size();
}

// cOpenChannel: the channel's connect flags and data rate.
struct cOpenChannelRequest {
    static constexpr size_t size = 8;
    uint32_t flags = 0;
    uint32_t baud = 0;

    void write(uint8_t* body) const
    {
        put_u32(body, flags);
        put_u32(body + 4, baud);
    }
    static bool read(cBodyBytes body, cOpenChannelRequest& out)
    {
        if (body.size() < size)
            return false;
        out = {get_u32(body.data()), get_u32(body.data() + 4)};
        return true;
    }
};

// cSetPin: on (1) or off (0), then the two connector pins.
struct cSetPinRequest {
    static constexpr size_t size = 12;
    uint32_t on = 0;
    uint32_t pin_a = 0;
    uint32_t pin_b = 0;

    void write(uint8_t* body) const
    {
        put_u32(body, on);
        put_u32(body + 4, pin_a);
        put_u32(body + 8, pin_b);
    }
    static bool read(cBodyBytes body, cSetPinRequest& out)
    {
        if (body.size() < size)
            return false;
        out = {get_u32(body.data()), get_u32(body.data() + 4), get_u32(body.data() + 8)};
        return true;
    }
};

// cGetValue and cGetString: the id of the value or string asked for.
struct cGetValueRequest {
    static constexpr size_t size = 4;
    uint32_t id = 0;

    void write(uint8_t* body) const { put_u32(body, id); }
    static bool read(cBodyBytes body, cGetValueRequest& out)
    {
        if (body.size() < size)
            return false;
        out.id = get_u32(body.data());
        return true;
    }
};
using cGetStringRequest = cGetValueRequest;

// cGetValue's reply: the id asked for, then its value.
struct cGetValueReply {
    static constexpr size_t size = 8;
    uint32_t id = 0;
    uint32_t value = 0;

    void write(uint8_t* body) const
    {
        put_u32(body, id);
        put_u32(body + 4, value);
    }
    static bool read(cBodyBytes body, cGetValueReply& out)
    {
        if (body.size() < size)
            return false;
        out = {get_u32(body.data()), get_u32(body.data() + 4)};
        return true;
    }
};

// cSetValue: the value's id, then the value.
struct cSetValueRequest {
    static constexpr size_t size = 8;
    uint32_t id = 0;
    uint32_t value = 0;

    void write(uint8_t* body) const
    {
        put_u32(body, id);
        put_u32(body + 4, value);
    }
    static bool read(cBodyBytes body, cSetValueRequest& out)
    {
        if (body.size() < size)
            return false;
        out = {get_u32(body.data()), get_u32(body.data() + 4)};
        return true;
    }
};

// cGetString's reply: the id asked for, then the text, which ends at its NUL or at the reply's end.
struct cGetStringReply {
    static constexpr size_t head_size = 4;
    uint32_t id = 0;
    std::string_view text; // not owned

    size_t size() const { return head_size + text.size() + 1; }
    size_t write(uint8_t* body) const
    {
        put_u32(body, id);
        if (!text.empty())
            std::memcpy(body + head_size, text.data(), text.size());
        body[head_size + text.size()] = 0;
        return size();
    }
    static bool read(cBodyBytes body, cGetStringReply& out)
    {
        if (body.size() < head_size)
            return false;
        out.id = get_u32(body.data());
        const char* text = reinterpret_cast<const char*>(body.data() + head_size);
        const size_t available = body.size() - head_size;
        const void* nul = std::memchr(text, '\0', available);
        out.text = std::string_view(text, nul ? static_cast<const char*>(nul) - text : available);
        return true;
    }
};

// cGetData: the store (nv_store_select), the offset in it and the length wanted.
struct cGetDataRequest {
    static constexpr size_t size = 12;
    uint32_t store = 0;
    uint32_t offset = 0;
    uint32_t length = 0;

    void write(uint8_t* body) const
    {
        put_u32(body, store);
        put_u32(body + 4, offset);
        put_u32(body + 8, length);
    }
    static bool read(cBodyBytes body, cGetDataRequest& out)
    {
        if (body.size() < size)
            return false;
        out = {get_u32(body.data()), get_u32(body.data() + 4), get_u32(body.data() + 8)};
        return true;
    }
};

// cGetData's reply: the offset and the length asked for, then the data.
struct cGetDataReply {
    static constexpr size_t head_size = 8;
    static constexpr size_t off_data = head_size;
    uint32_t offset = 0;
    cBodyBytes data; // not owned

    size_t size() const { return head_size + data.size(); }
    size_t write(uint8_t* body) const
    {
        put_u32(body, offset);
        put_u32(body + 4, static_cast<uint32_t>(data.size()));
        if (!data.empty())
            std::memcpy(body + head_size, data.data(), data.size());
        return size();
    }
    // The data as far as the reply holds what its length says.
    static bool read(cBodyBytes body, cGetDataReply& out)
    {
        if (body.size() < head_size || body.size() - head_size < get_u32(body.data() + 4))
            return false;
        out.offset = get_u32(body.data());
        out.data = body.subspan(head_size, get_u32(body.data() + 4));
        return true;
    }
};

// cSetData: the store, the offset, the data's length, the write guard (nv_write_guard), the data.
struct cSetDataRequest {
    static constexpr size_t head_size = 16;
    uint32_t store = 0;
    uint32_t offset = 0;
    uint32_t guard = 0;
    cBodyBytes data; // not owned

    size_t size() const { return head_size + data.size(); }
    size_t write(uint8_t* body) const
    {
        put_u32(body, store);
        put_u32(body + 4, offset);
        put_u32(body + 8, static_cast<uint32_t>(data.size()));
        put_u32(body + 12, guard);
        if (!data.empty())
            std::memcpy(body + head_size, data.data(), data.size());
        return size();
    }
    // Refused when the body stops before the data its length announces.
    static bool read(cBodyBytes body, cSetDataRequest& out)
    {
        if (body.size() < head_size || body.size() - head_size < get_u32(body.data() + 8))
            return false;
        out.store = get_u32(body.data());
        out.offset = get_u32(body.data() + 4);
        out.guard = get_u32(body.data() + 12);
        out.data = body.subspan(head_size, get_u32(body.data() + 8));
        return true;
    }
};

// cUnprotectBootloader: the board's number and the two guard words (unprotect_guard_first, _second).
struct cUnprotectRequest {
    static constexpr size_t size = 12;
    uint32_t board_number = 0;
    uint32_t guard_first = 0;
    uint32_t guard_second = 0;

    void write(uint8_t* body) const
    {
        put_u32(body, board_number);
        put_u32(body + 4, guard_first);
        put_u32(body + 8, guard_second);
    }
    static bool read(cBodyBytes body, cUnprotectRequest& out)
    {
        if (body.size() < size)
            return false;
        out = {get_u32(body.data()), get_u32(body.data() + 4), get_u32(body.data() + 8)};
        return true;
    }
};

// cReflashBoard: the step, the board's number and a length; a start goes on with the image's header
// (its length first) and four zero bytes, a continuation with the guard word (reflash_chunk_guard)
// and the chunk. The reply's first word is the length of the next chunk the device wants.
constexpr uint32_t reflash_step_start = 1;
constexpr uint32_t reflash_step_continue = 2;
constexpr size_t reflash_off_step = 0;
constexpr size_t reflash_off_board_number = 4;
constexpr size_t reflash_off_length = 8;
constexpr size_t reflash_head_size = 12;
constexpr size_t reflash_off_image_header = reflash_head_size;
constexpr size_t reflash_start_trailer = 4;
constexpr size_t reflash_off_guard = reflash_head_size;
constexpr size_t reflash_off_chunk = reflash_off_guard + 4;

} // namespace wire
