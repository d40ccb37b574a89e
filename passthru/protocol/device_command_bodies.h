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

// A body of u32 words only: `words` names its fields in their order on the wire.
template <class Body, size_t count>
constexpr size_t words_size(uint32_t Body::* const (&)[count])
{
    return 4 * count;
}

template <class Body>
void write_words(const Body& body, uint8_t* out)
{
    for (uint32_t Body::*field : Body::words) {
        put_u32(out, body.*field);
        out += 4;
    }
}

template <class Body>
bool read_words(cBodyBytes in, Body& out)
{
    if (in.size() < Body::size)
        return false;
    const uint8_t* at = in.data();
    for (uint32_t Body::*field : Body::words) {
        out.*field = get_u32(at);
        at += 4;
    }
    return true;
}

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
    uint32_t flags = 0;
    uint32_t baud = 0;
    static constexpr uint32_t cOpenChannelRequest::*words[] = {&cOpenChannelRequest::flags, &cOpenChannelRequest::baud};
    static constexpr size_t size = words_size(words);
    void write(uint8_t* body) const { write_words(*this, body); }
    static bool read(cBodyBytes body, cOpenChannelRequest& out) { return read_words(body, out); }
};

// cSetPin: on (1) or off (0), then the two connector pins.
struct cSetPinRequest {
    uint32_t on = 0;
    uint32_t pin_a = 0;
    uint32_t pin_b = 0;
    static constexpr uint32_t cSetPinRequest::*words[] = {&cSetPinRequest::on, &cSetPinRequest::pin_a, &cSetPinRequest::pin_b};
    static constexpr size_t size = words_size(words);
    void write(uint8_t* body) const { write_words(*this, body); }
    static bool read(cBodyBytes body, cSetPinRequest& out) { return read_words(body, out); }
};

// cGetValue and cGetString: the id of the value or string asked for.
struct cGetValueRequest {
    uint32_t id = 0;
    static constexpr uint32_t cGetValueRequest::*words[] = {&cGetValueRequest::id};
    static constexpr size_t size = words_size(words);
    void write(uint8_t* body) const { write_words(*this, body); }
    static bool read(cBodyBytes body, cGetValueRequest& out) { return read_words(body, out); }
};
using cGetStringRequest = cGetValueRequest;

// cSetValue's request and cGetValue's reply: the value's id, then the value.
struct cValueBody {
    uint32_t id = 0;
    uint32_t value = 0;
    static constexpr uint32_t cValueBody::*words[] = {&cValueBody::id, &cValueBody::value};
    static constexpr size_t size = words_size(words);
    void write(uint8_t* body) const { write_words(*this, body); }
    static bool read(cBodyBytes body, cValueBody& out) { return read_words(body, out); }
};
using cSetValueRequest = cValueBody;
using cGetValueReply = cValueBody;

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
    uint32_t store = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
    static constexpr uint32_t cGetDataRequest::*words[] = {&cGetDataRequest::store, &cGetDataRequest::offset, &cGetDataRequest::length};
    static constexpr size_t size = words_size(words);
    void write(uint8_t* body) const { write_words(*this, body); }
    static bool read(cBodyBytes body, cGetDataRequest& out) { return read_words(body, out); }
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
    uint32_t board_number = 0;
    uint32_t guard_first = 0;
    uint32_t guard_second = 0;
    static constexpr uint32_t cUnprotectRequest::*words[] = {&cUnprotectRequest::board_number, &cUnprotectRequest::guard_first, &cUnprotectRequest::guard_second};
    static constexpr size_t size = words_size(words);
    void write(uint8_t* body) const { write_words(*this, body); }
    static bool read(cBodyBytes body, cUnprotectRequest& out) { return read_words(body, out); }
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
