#include "sim/kline_init.h"

#include <algorithm>
#include <array>
#include <optional>

namespace vz::sim {

namespace {

constexpr uint8_t unit_address = 0x33;
constexpr uint8_t sync_byte = 0x55;
constexpr uint32_t no_checksum_flag = 0x200;
constexpr size_t off_response_wanted = 16;
constexpr size_t off_start_size = 28;
constexpr size_t off_start_data = 32;

struct KlineUnit {
    std::array<uint8_t, 2> key_bytes;
    bool fast_init;
};

constexpr KlineUnit iso9141_unit{.key_bytes = {0x08, 0x08}, .fast_init = false};
constexpr KlineUnit iso14230_unit{.key_bytes = {0x8F, 0xE9}, .fast_init = true};
constexpr KlineUnit echo_byte_unit{.key_bytes = {0x8F, 0xE9}, .fast_init = false};

constexpr std::array<uint8_t, 4> start_communication = {0xC1, 0x33, 0xF1, 0x81};
constexpr std::array<uint8_t, 6> start_communication_answer = {0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F};

std::optional<KlineUnit> unit_of(uint8_t resource)
{
    switch (resource) {
    case 3:
    case 25:
        return iso9141_unit;
    case 4:
    case 26:
        return iso14230_unit;
    case 13:
        return echo_byte_unit;
    default:
        return std::nullopt;
    }
}

Outcome not_kline()
{
    return Outcome::error(wire::eNotSupported, "Not a K-line channel");
}

} // namespace

uint8_t kline_checksum(const uint8_t* data, size_t size)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < size; ++i)
        sum += data[i];
    return static_cast<uint8_t>(sum);
}

Outcome five_baud_init_command(const Request& r, Reply& reply)
{
    const std::optional<KlineUnit> unit = unit_of(r.to().resource);
    if (!unit)
        return not_kline();
    if (r.frame.size() < 17)
        return Outcome::error(wire::eInvalidMsgLength, "Request too short");
    const uint8_t target = r.frame[16];
    if (target != unit_address) {
        reply.status(status_init_timeout);
        reply.u32(1);
        reply.bytes(&target, 1);
        return Outcome::ok();
    }
    const uint8_t seen[] = {target,
                            sync_byte,
                            unit->key_bytes[0],
                            unit->key_bytes[1],
                            static_cast<uint8_t>(~unit->key_bytes[1]),
                            static_cast<uint8_t>(~target)};
    reply.u32(sizeof seen);
    reply.bytes(seen, sizeof seen);
    return Outcome::ok();
}

Outcome fast_init_command(const FirmwareState& s, const DeviceChannel& channel, const Request& r, Reply& reply)
{
    const std::optional<KlineUnit> unit = unit_of(r.to().resource);
    if (!unit)
        return not_kline();
    if (r.frame.size() < off_start_data)
        return Outcome::error(wire::eInvalidMsgLength, "Request too short");
    const size_t start_size = wire::get_u16(r.frame.data() + off_start_size);
    if (r.frame.size() < off_start_data + start_size)
        return Outcome::error(wire::eInvalidMsgLength, "Start message longer than the request");
    const bool checksum_apart = (channel.connect_flags & no_checksum_flag) == 0;
    // Without the device's checksum handling the start message carries its own checksum byte.
    const bool answered = unit->fast_init && start_size == start_communication.size() + (checksum_apart ? 0 : 1) &&
                          std::equal(start_communication.begin(), start_communication.end(),
                                     r.frame.begin() + off_start_data);
    if (!answered)
        return Outcome::error(status_init_timeout, "No answer to the wake-up");
    if (r.u32(off_response_wanted) == 0)
        return Outcome::ok();
    // The checksum byte is on the line either way; without the device's checksum handling it is the
    // last data byte.
    std::vector<uint8_t> line(start_communication_answer.begin(), start_communication_answer.end());
    line.push_back(kline_checksum(line.data(), line.size()));
    reply.u32(0);
    reply.u32(s.device_time_us());
    const uint16_t sizes[] = {static_cast<uint16_t>(line.size()),
                              static_cast<uint16_t>(line.size() - (checksum_apart ? 1 : 0))};
    for (const uint16_t size : sizes) {
        uint8_t bytes[2];
        wire::put_u16(bytes, size);
        reply.bytes(bytes, 2);
    }
    reply.bytes(line.data(), line.size());
    return Outcome::ok();
}

} // namespace vz::sim
