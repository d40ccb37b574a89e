#include "sim/serial_units.h"

#include <algorithm>
#include <array>
#include <span>

#include "sim/channel_tables.h"
#include "sim/device_frames.h"
#include "sim/kline_init.h"

namespace vz::sim {

namespace {

constexpr uint32_t no_checksum_flag = 0x200;

enum class UnitKind : uint8_t { vpw, iso9141, iso14230 };

struct UnitAnswer {
    UnitKind unit;
    std::array<uint8_t, 5> request;
    std::array<uint8_t, 9> answer;
};

constexpr UnitAnswer unit_answers[] = {
    {.unit = UnitKind::vpw,
     .request = {0x68, 0x6A, 0xF1, 0x01, 0x00},
     .answer = {0x48, 0x6B, 0x10, 0x41, 0x00, 0xBE, 0x3E, 0xB8, 0x11}},
    {.unit = UnitKind::iso9141,
     .request = {0x68, 0x6A, 0xF1, 0x01, 0x00},
     .answer = {0x48, 0x6B, 0x10, 0x41, 0x00, 0xBE, 0x3E, 0xB8, 0x11}},
    {.unit = UnitKind::iso14230,
     .request = {0xC2, 0x33, 0xF1, 0x01, 0x00},
     .answer = {0x86, 0xF1, 0x10, 0x41, 0x00, 0xBE, 0x3E, 0xB8, 0x11}},
};

std::optional<UnitKind> unit_of(uint8_t resource)
{
    switch (resource) {
    case 1:
        return UnitKind::vpw;
    case 3:
    case 25:
        return UnitKind::iso9141;
    case 4:
    case 26:
        return UnitKind::iso14230;
    default:
        return std::nullopt;
    }
}

// What the filters see of a frame: its first bytes.
FrameBytes filter_view(const std::vector<uint8_t>& data)
{
    FrameBytes view{};
    view.length = std::min(data.size(), sizeof view.bytes);
    std::copy_n(data.begin(), view.length, view.bytes);
    return view;
}

} // namespace

void answer_serial_request(const FirmwareState& state, const DeviceChannel& channel, cValdraAddress at,
                           const std::vector<uint8_t>& request, ChannelEffects& effects)
{
    const std::optional<UnitKind> unit = unit_of(at.resource);
    if (!unit)
        return;
    const bool kline = *unit != UnitKind::vpw;
    const bool checksum_apart = kline && (channel.connect_flags & no_checksum_flag) == 0;
    const size_t compared = request.size() - (kline && !checksum_apart && !request.empty() ? 1 : 0);
    for (const UnitAnswer& entry : unit_answers) {
        if (entry.unit != *unit || compared != entry.request.size() ||
            !std::equal(entry.request.begin(), entry.request.end(), request.begin()))
            continue;
        std::vector<uint8_t> line(entry.answer.begin(), entry.answer.end());
        if (kline)
            line.push_back(kline_checksum(line.data(), line.size()));
        if (!passes_filters(channel, filter_view(line)))
            return;
        const uint16_t data_length = static_cast<uint16_t>(line.size() - (checksum_apart ? 1 : 0));
        effects.device().bytes = inbound_data_frame(at, InboundData{.time_stamp = state.device_time_us(),
                                                                    .data = line,
                                                                    .count = static_cast<uint16_t>(line.size()),
                                                                    .length = data_length});
        return;
    }
}

} // namespace vz::sim
