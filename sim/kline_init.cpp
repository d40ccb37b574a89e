#include "sim/kline_init.h"

#include "sim/device_resources.h"
#include "sim/serial_wire.h"

namespace vz::sim {

namespace {

constexpr size_t five_baud_request_size = 17;
constexpr size_t off_response_wanted = 16;
constexpr size_t off_start_size = 28;
constexpr size_t off_start_data = 32;

void put_u16(Reply& reply, uint16_t value)
{
    uint8_t bytes[2];
    wire::put_u16(bytes, value);
    reply.bytes(bytes, 2);
}

Outcome five_baud(SimVehicle& vehicle, const BusNode* tester, const KlineInit& init, Reply& reply)
{
    if (!init.network) {
        reply.status(status_init_timeout);
        reply.u32(0);
        return Outcome::ok();
    }
    const std::optional<FiveBaudAnswer> answer = vehicle.five_baud_wake_up(*init.network, init.address, tester);
    if (!answer) {
        reply.status(status_init_timeout);
        reply.u32(1);
        reply.bytes(&init.address, 1);
        return Outcome::ok();
    }
    const uint8_t seen[] = {init.address,
                            answer->sync,
                            answer->key_bytes[0],
                            answer->key_bytes[1],
                            static_cast<uint8_t>(~answer->key_bytes[1]),
                            static_cast<uint8_t>(~init.address)};
    reply.u32(sizeof seen);
    reply.bytes(seen, sizeof seen);
    return Outcome::ok();
}

Outcome fast(SimVehicle& vehicle, const BusNode* tester, const KlineInit& init, Reply& reply)
{
    std::vector<uint8_t> answer;
    if (!init.network || init.start.empty() || !vehicle.fast_wake_up(*init.network, init.start, answer, tester))
        return Outcome::error(status_init_timeout, "No answer to the wake-up");
    if (!init.response_wanted)
        return Outcome::ok();
    // The checksum byte is on the line either way; without the device's checksum handling it is the
    // last data byte.
    reply.u32(0);
    reply.u32(init.time_stamp);
    put_u16(reply, static_cast<uint16_t>(answer.size()));
    put_u16(reply, static_cast<uint16_t>(answer.size() - (init.checksum_apart ? 1 : 0)));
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
    init.sub_id = r.u32(12);
    init.network = s.channel_network(at);
    init.checksum_apart = checksum_apart(at.resource, channel.connect_flags);
    init.time_stamp = s.device_time_us();
    if (init.sub_id == wire::ioctl_five_baud_init) {
        if (r.frame.size() < five_baud_request_size)
            return Outcome::error(wire::eInvalidMsgLength, "Request too short");
        init.address = r.frame[16];
        return Outcome::ok();
    }
    if (r.frame.size() < off_start_data)
        return Outcome::error(wire::eInvalidMsgLength, "Request too short");
    const size_t start_size = wire::get_u16(r.frame.data() + off_start_size);
    if (r.frame.size() < off_start_data + start_size)
        return Outcome::error(wire::eInvalidMsgLength, "Start message longer than the request");
    init.response_wanted = r.u32(off_response_wanted) != 0;
    const auto data = r.frame.begin() + off_start_data;
    init.start.assign(data, data + static_cast<std::ptrdiff_t>(start_size));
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
