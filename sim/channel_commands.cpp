#include "sim/channel_commands.h"

#include "sim/channel_engine.h"
#include "sim/channel_tables.h"
#include "sim/device_resources.h"
#include "sim/kline_init.h"
#include "sim/transmit_queue.h"

namespace vz::sim {

namespace {

constexpr size_t repeat_query_size = 24;

DeviceChannel* channel_at(FirmwareState& s, const Request& r)
{
    return s.find_channel(r.to());
}

Outcome no_channel()
{
    return Outcome::error(wire::eInvalidChannelId, "No channel open");
}

bool is_can_resource(uint8_t resource)
{
    return network_kind_of_resource(resource) == NetworkKind::can;
}

void statistics_reply(const CanStatistics& st, Reply& reply)
{
    for (const uint32_t word : {st.frames_sent, st.frames_received, st.frames_passed, st.transmit_failures,
                                st.bus_off_count, st.transmit_error_counter, st.receive_error_counter,
                                st.queue_high_water})
        reply.u32(word);
}

} // namespace

Outcome table_add_command(FirmwareState& s, const Request& r, Reply& reply)
{
    DeviceChannel* channel = channel_at(s, r);
    if (channel == nullptr)
        return no_channel();
    uint32_t hdev = 0;
    const Outcome outcome = add_table_entry(*channel, r.frame, SimClock::now(), hdev);
    if (outcome.succeeded())
        reply.u32(hdev);
    return outcome;
}

Outcome table_remove_command(FirmwareState& s, const Request& r, Reply&)
{
    DeviceChannel* channel = channel_at(s, r);
    if (channel == nullptr)
        return no_channel();
    return remove_table_entry(*channel, r.u32(12), r.u32(16));
}

Outcome table_clear_command(FirmwareState& s, const Request& r, Reply&)
{
    DeviceChannel* channel = channel_at(s, r);
    if (channel == nullptr)
        return no_channel();
    return clear_table(*channel, r.u32(12));
}

Outcome ioctl_command(FirmwareState& s, const Request& r, Reply& reply)
{
    DeviceChannel* channel = channel_at(s, r);
    if (channel == nullptr)
        return no_channel();
    switch (r.u32(12)) {
    case wire::ioctl_five_baud_init:
    case wire::ioctl_fast_init:
        if (r.kline_init == nullptr)
            return Outcome::error(wire::eNotSupported, "Ioctl not supported");
        return read_kline_init(s, *channel, r, *r.kline_init);
    case wire::ioctl_clear_tx:
        clear_transmit_queue(*channel);
        return Outcome::ok();
    case wire::ioctl_clear_rx:
        return Outcome::ok();
    case wire::ioctl_query_repeat: {
        if (r.frame.size() < repeat_query_size)
            return Outcome::error(wire::eInvalidMsgLength, "Request too short");
        const auto entry = channel->repeat.find(r.u32(20));
        if (entry == channel->repeat.end())
            return Outcome::error(wire::eInvalidEntry, "No such repeat entry");
        reply.u32(entry->second.running ? 1 : 0);
        return Outcome::ok();
    }
    case wire::ioctl_can_statistics:
        if (!is_can_resource(r.to().resource))
            return Outcome::error(wire::eNotSupported, "Not a CAN channel");
        statistics_reply(channel->statistics, reply);
        return Outcome::ok();
    default:
        return Outcome::error(wire::eNotSupported, "Ioctl not supported");
    }
}

} // namespace vz::sim
