// What a command handler of the simulated firmware gets: the request, read in place, and the reply it
// fills. Handlers run with the firmware model's lock held.
#pragma once
#include <string>

#include "passthru/protocol/device_command_bodies.h"
#include "passthru/protocol/wire_protocol.h"
#include "sim/device_frames.h"
#include "sim/firmware_model.h"
#include "sim/firmware_reflash.h"
#include "sim/slp_codec.h"

namespace vz::sim {

struct KlineInit;

struct Request {
    const wire::cWireHeader& header;
    size_t slot;
    const Frame& frame;
    FirmwareReflash& reflash;
    // Where a K-line initialisation puts what it asks of the network (kline_init.h).
    KlineInit* kline_init = nullptr;

    // The request's body after its header (passthru/protocol reads it).
    wire::cBodyBytes body() const
    {
        return frame.size() > wire::header_size
                   ? wire::cBodyBytes(frame.data() + wire::header_size, frame.size() - wire::header_size)
                   : wire::cBodyBytes();
    }
    // The body as `Body`, which the command's rule (firmware_commands.cpp) has required it to hold.
    template <class Body>
    Body fixed_body() const
    {
        Body value;
        Body::read(body(), value);
        return value;
    }
    cValdraAddress to() const { return header.destination; }
    bool to_board() const { return header.destination.resource == 0; }
};

class Reply {
public:
    explicit Reply(const wire::cWireHeader& request) : frame_(reply_frame(request, wire::eSuccess)) {}

    void bytes(const uint8_t* data, size_t length) { frame_.insert(frame_.end(), data, data + length); }
    // A reply body of passthru/protocol, by its own write.
    template <class Body>
    void body(const Body& value)
    {
        const size_t at = frame_.size();
        frame_.resize(at + wire::body_size(value));
        value.write(frame_.data() + at);
    }
    void text(const std::string& value)
    {
        frame_.insert(frame_.end(), value.begin(), value.end());
        frame_.push_back(0);
    }
    // A status with the payload kept (an initialisation that ended early still says what it saw).
    void status(int32_t value) { wire::put_u32(frame_.data() + wire::off_retval, static_cast<uint32_t>(value)); }
    void fail(const Outcome& outcome)
    {
        frame_.resize(wire::response_header_size);
        wire::put_u32(frame_.data() + wire::off_retval, static_cast<uint32_t>(outcome.status));
        text(outcome.text);
    }
    Frame take() { return std::move(frame_); }

private:
    Frame frame_;
};

using CommandHandler = Outcome (*)(FirmwareState&, const Request&, Reply&);

} // namespace vz::sim
