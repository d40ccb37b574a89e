/*
 * Reads a K-line initialisation request into a KlineInit while the firmware lock is held, then
 * runs it against the vehicle and fills the reply. read_kline_init must come first: it fixes the
 * sub-id, network, checksum mode and time stamp, plus either the five-baud target address or the
 * fast-init start message. run_kline_init then picks five_baud or fast by sub-id. A five-baud miss
 * still returns ok, with the timeout status in the reply, while a fast init without an answer
 * returns an error outcome.
 */
#include "sim/kline_init.h"

#include "passthru/protocol/inbound_data.h"
#include "passthru/protocol/ioctl_bodies.h"
#include "passthru/protocol/wire_protocol.h"
#include "sim/device_resources.h"
#include "sim/serial_wire.h"

namespace vz::sim {

namespace {

Outcome request_too_short()
{
    return Outcome::error(wire::eInvalidMsgLength, "Request too short");
}

Outcome five_baud(SimVehicle& vehicle, const BusNode* tester, const KlineInit& init, Reply& reply)
{
    // The channel reaches no network, so the reply lists nothing seen and its count is 0.
    if (!init.network) {
        reply.status(wire::eInitTimeout);
        reply.body(wire::cFiveBaudInitReply{});
        return Outcome::ok();
    }
    const std::optional<FiveBaudAnswer> answer = vehicle.five_baud_wake_up(*init.network, init.address, tester);
    // No unit answered: only the target address went out, so the reply carries count 1.
    if (!answer) {
        reply.status(wire::eInitTimeout);
        reply.body(wire::cFiveBaudInitReply{.seen = {&init.address, 1}});
        return Outcome::ok();
    }
    // The six bytes seen on the line, in order; the two inverted bytes complete the key-byte
    // exchange.
    const uint8_t seen[] = {init.address,
                            answer->sync,
                            answer->key_bytes[0],
                            answer->key_bytes[1],
                            static_cast<uint8_t>(~answer->key_bytes[1]),
                            static_cast<uint8_t>(~init.address)};
    reply.body(wire::cFiveBaudInitReply{.seen = seen});
    return Outcome::ok();
}

Outcome fast(SimVehicle& vehicle, const BusNode* tester, const KlineInit& init, Reply& reply)
{
    std::vector<uint8_t> answer;
    // No network, an empty start message or no answering unit all end in the same timeout error.
    if (!init.network || init.start.empty() || !vehicle.fast_wake_up(*init.network, init.start, answer, tester))
        return Outcome::error(wire::eInitTimeout, "No answer to the wake-up");
    if (!init.response_wanted)
        return Outcome::ok();
    // The checksum byte is on the line either way; without the device's checksum handling it is the
    // last data byte.
    uint8_t head[wire::inbound_head_size];
    // The two lengths differ only when the checksum is apart: a 4-byte answer gives 4 and 3.
    wire::inbound_head_write(head, 0, init.time_stamp, static_cast<uint16_t>(answer.size()),
                             static_cast<uint16_t>(answer.size() - (init.checksum_apart ? 1 : 0)));
    reply.bytes(head, sizeof head);
    reply.bytes(answer.data(), answer.size());
    return Outcome::ok();
}

} // namespace

Outcome read_kline_init(const FirmwareState& s, const DeviceChannel& channel, const Request& r, KlineInit& init)
{
    const cValdraAddress at = r.to();
    if (network_kind_of_resource(at.resource) != NetworkKind::kline)
        return Outcome::error(wire::eNotSupported, "Not a K-line channel");
    init.asked = true;
    init.sub_id = r.fixed_body<wire::cIoctlRequest>().subcommand;
    init.network = s.channel_network(at);
    init.checksum_apart = checksum_apart(at.resource, channel.connect_flags);
    init.time_stamp = s.device_time_us();
    // A five-baud init needs only the target address; every other sub-id is read as a fast init.
    if (init.sub_id == wire::ioctl_five_baud_init) {
        wire::cFiveBaudInitRequest request;
        if (!wire::cFiveBaudInitRequest::read(r.body(), request))
            return request_too_short();
        init.address = request.target_address;
        return Outcome::ok();
    }
    wire::cFastInitRequest request;
    if (!wire::cFastInitRequest::read(r.body(), request))
        return request_too_short();
    // Fewer start bytes present than the request declares are refused rather than read short.
    if (request.start.size() < request.start_size)
        return Outcome::error(wire::eInvalidMsgLength, "Start message longer than the request");
    init.response_wanted = request.response_wanted != 0;
    init.start.assign(request.start.begin(), request.start.end());
    const size_t start_size = request.start.size();
    // The device adds the checksum byte itself unless checksums are off; an empty start gets none,
    // and fast() refuses it later.
    if (init.checksum_apart && start_size > 0)
        init.start.push_back(kline_checksum(init.start.data(), init.start.size()));
    return Outcome::ok();
}

Outcome run_kline_init(SimVehicle& vehicle, const BusNode* tester, const KlineInit& init, Reply& reply)
{
    return init.sub_id == wire::ioctl_five_baud_init ? five_baud(vehicle, tester, init, reply)
                                               : fast(vehicle, tester, init, reply);
}

} // namespace vz::sim
