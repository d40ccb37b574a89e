/*
 * Carries out the table and ioctl commands sent to a device channel's address. Each handler first
 * looks up the channel open at the request's destination and returns eInvalidChannelId when there
 * is none. Otherwise it passes the request body to the table functions, the transmit queue or the
 * K-line initialisation. A reply body is written only when the command succeeds. The handlers keep
 * no state of their own: everything they read or change lives in the channel held by
 * FirmwareState.
 */
#include "sim/channel_commands.h"

#include "passthru/protocol/ioctl_bodies.h"
#include "passthru/protocol/table_bodies.h"

#include "sim/channel_engine.h"
#include "sim/channel_tables.h"
#include "sim/device_resources.h"
#include "sim/kline_init.h"
#include "sim/transmit_queue.h"

namespace vz::sim {

namespace {

DeviceChannel* channel_at(FirmwareState& s, const Request& r)
{
    // The channel open at the request's destination address, or null when none is open there;
    // every handler checks for null before going on.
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
    reply.body(wire::cCanStatisticsReply{.frames_sent = st.frames_sent,
                                         .frames_received = st.frames_received,
                                         .frames_passed = st.frames_passed,
                                         .transmit_failures = st.transmit_failures,
                                         .bus_off_count = st.bus_off_count,
                                         .transmit_error_counter = st.transmit_error_counter,
                                         .receive_error_counter = st.receive_error_counter,
                                         .queue_high_water = st.queue_high_water});
}

Outcome request_too_short()
{
    return Outcome::error(wire::eInvalidMsgLength, "Request too short");
}

} // namespace

// The reply carries the hdev that add_table_entry assigned, and is written only when the outcome
// succeeded. A refusal returns its outcome with no reply body.
Outcome table_add_command(FirmwareState& s, const Request& r, Reply& reply)
{
    DeviceChannel* channel = channel_at(s, r);
    if (channel == nullptr)
        return no_channel();
    uint32_t hdev = 0;
    const Outcome outcome = add_table_entry(*channel, r.body(), SimClock::now(), hdev);
    if (outcome.succeeded())
        reply.body(wire::cTableAddReply{.hdev = hdev});
    return outcome;
}

// The table and hdev come from the fixed request body; remove_table_entry decides whether that
// table holds the hdev, so this handler only forwards its outcome.
Outcome table_remove_command(FirmwareState& s, const Request& r, Reply&)
{
    DeviceChannel* channel = channel_at(s, r);
    if (channel == nullptr)
        return no_channel();
    const auto body = r.fixed_body<wire::cTableRemoveRequest>();
    return remove_table_entry(*channel, body.table, body.hdev);
}

Outcome table_clear_command(FirmwareState& s, const Request& r, Reply&)
{
    DeviceChannel* channel = channel_at(s, r);
    if (channel == nullptr)
        return no_channel();
    return clear_table(*channel, r.fixed_body<wire::cTableRequest>().table);
}

Outcome ioctl_command(FirmwareState& s, const Request& r, Reply& reply)
{
    DeviceChannel* channel = channel_at(s, r);
    if (channel == nullptr)
        return no_channel();
    // Dispatches on the ioctl sub-id in the fixed body. Every case returns, and only the
    // query-repeat and CAN-statistics cases write a reply body.
    switch (r.fixed_body<wire::cIoctlRequest>().subcommand) {
    case wire::ioctl_five_baud_init:
    case wire::ioctl_fast_init:
        // Both K-line initialisations need the request's kline_init data; without it they are
        // refused exactly like an unknown sub-id.
        if (r.kline_init == nullptr)
            return Outcome::error(wire::eNotSupported, "Ioctl not supported");
        return read_kline_init(s, *channel, r, *r.kline_init);
    case wire::ioctl_clear_tx:
        clear_transmit_queue(*channel);
        return Outcome::ok();
    // The channel buffers nothing on its receive side, so clearing it has nothing to do and
    // succeeds at once.
    case wire::ioctl_clear_rx:
        return Outcome::ok();
    case wire::ioctl_query_repeat: {
        wire::cQueryRepeatRequest query;
        // The query is read with its own reader, which reports a short body; that case gets a
        // request-too-short error instead of a reply.
        if (!wire::cQueryRepeatRequest::read(r.body(), query))
            return request_too_short();
        const auto entry = channel->repeat.find(query.hdev);
        if (entry == channel->repeat.end())
            return Outcome::error(wire::eInvalidEntry, "No such repeat entry");
        // running is the flag that check_repeats clears once the entry's condition ends the
        // repeat.
        reply.body(wire::cQueryRepeatReply{.running = entry->second.running});
        return Outcome::ok();
    }
    case wire::ioctl_can_statistics:
        // Statistics are answered only when the resource in the request's address maps to the CAN
        // network kind. The channel's counters are then copied one for one into the reply.
        if (!is_can_resource(r.to().resource))
            return Outcome::error(wire::eNotSupported, "Not a CAN channel");
        statistics_reply(channel->statistics, reply);
        return Outcome::ok();
    default:
        return Outcome::error(wire::eNotSupported, "Ioctl not supported");
    }
}

} // namespace vz::sim
