// A device command as one synchronous transaction: one request frame with the device's next
// transaction id, then one wait, under one deadline, for the reply that carries that id. Every
// device-level command and every channel command goes through here.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>

#include "passthru/common/valdra_address.h"
#include "passthru/device/device.h"
#include "passthru/protocol/device_command_bodies.h"
#include "passthru/protocol/wire_protocol.h"

// The caller's reply buffer: until a reply overwrites it, the wait label lies at the payload's start,
// so an error reply without a text of its own quotes the label.
// The largest reply a command takes (a fast initialisation's answer frame).
inline constexpr uint32_t largest_reply_capacity = 5120;

struct cReply {
    uint8_t bytes[largest_reply_capacity] = {};
    uint32_t capacity = wire::reply_buffer_size;
    uint32_t length = 0;

    int32_t retval() const { return static_cast<int32_t>(wire::get_u32(bytes + wire::off_retval)); }
};

struct cCommand {
    cValdraAddress destination = wire::main_board;
    uint16_t command = 0;
    const char* wait_label = nullptr;  // null: no label
    uint32_t reply_capacity = wire::reply_buffer_size;
};

// The request's body after its header, in pieces laid one after the other into the send buffer.
using cRequestBody = std::initializer_list<std::span<const uint8_t>>;

// Sends the request and waits for its reply, whose status it leaves to the caller. A failed send, no
// reply in time or a stopped device raises the disconnect error. A pending request is set up under
// the request's transaction id before the send and ended afterwards, whatever the outcome.
void transact(cPassThruDevice& device, const cCommand& command, cRequestBody body, cReply& reply,
              const cPendingRequest* pending = nullptr);

// The echo probe's transaction: a short wait, no error of its own. The reply's length, 0 when none came.
uint32_t transact_echo(cPassThruDevice& device, const cCommand& command, cReply& reply);

// The firmware error built from the reply: its status and the device's text (or the wait label).
[[noreturn]] void throw_firmware_error(cPassThruDevice& device, const cReply& reply);
// The firmware error unless the reply's status is 0.
void require_success(cPassThruDevice& device, const cReply& reply);
// A reply too short for the result it should carry is an error, never stale bytes of the buffer.
void require_reply_length(cPassThruDevice& device, const cCommand& command, const cReply& reply, uint32_t needed);
// The u32 result at `offset`, after checking that the reply holds it.
uint32_t reply_u32(cPassThruDevice& device, const cCommand& command, const cReply& reply, uint32_t offset);

// A u32 as the request body carries it.
struct cWireWord {
    uint8_t bytes[4];
    explicit cWireWord(uint32_t value) { wire::put_u32(bytes, value); }
    operator std::span<const uint8_t>() const { return bytes; }
};

// A request body of fixed layout (passthru/protocol) as its `write` lays it out.
template <class Body>
struct cWireBody {
    uint8_t bytes[Body::size];
    explicit cWireBody(const Body& body) { body.write(bytes); }
    operator std::span<const uint8_t>() const { return bytes; }
};

// A variable body (passthru/protocol) laid out in `Capacity` bytes; the caller bounds its parts to
// fit, and a body that would not is a fault of the caller's, never bytes written past the buffer.
template <size_t Capacity>
struct cWireBodyBuffer {
    uint8_t bytes[Capacity];
    size_t length = 0;
    template <class Body>
    explicit cWireBodyBuffer(const Body& body)
    {
        if (wire::body_size(body) > Capacity)
            throw std::length_error("request body larger than its buffer");
        length = body.write(bytes);
    }
    operator std::span<const uint8_t>() const { return {bytes, length}; }
};

// The reply's payload read as `Body` (passthru/protocol), after checking that the reply holds the
// `least` bytes of it that the caller reads.
template <class Body>
Body reply_body(cPassThruDevice& device, const cCommand& command, const cReply& reply, uint32_t least = Body::size);

// The payload of the reply as far as it came.
inline std::span<const uint8_t> reply_payload(const cReply& reply)
{
    return reply.length > wire::off_payload
               ? std::span<const uint8_t>(reply.bytes + wire::off_payload, reply.length - wire::off_payload)
               : std::span<const uint8_t>();
}

template <class Body>
Body reply_body(cPassThruDevice& device, const cCommand& command, const cReply& reply, uint32_t least)
{
    require_reply_length(device, command, reply, wire::off_payload + least);
    Body body;
    Body::read(reply_payload(reply), body);
    return body;
}
