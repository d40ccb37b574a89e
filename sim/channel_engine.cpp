/*
 * Moves messages between the library, the channels' transmit queues and the simulated networks.
 * accept_outbound turns each cOutboundData frame of a write into a queued message, and it follows
 * a write across its frames by tid using the channel's write_* fields. run_channels then works
 * through each channel in turn: it runs the ISO 15765 transport, fails expired messages, drains
 * the queue onto the bus as pacing allows, and sends any periodic or repeat messages that are due.
 * The receive functions pass frames from a network to the other channels on it, through repeat
 * checks and filters. Nothing is sent directly; frames and the next wake time go into
 * ChannelEffects, and frame_on_bus reports back when a sent frame actually went out.
 */
#include "sim/channel_engine.h"

#include <algorithm>

#include "passthru/protocol/can_id.h"
#include "passthru/protocol/inbound_data.h"
#include "passthru/protocol/outbound_data.h"
#include "sim/bus_timing.h"
#include "sim/channel_tables.h"
#include "sim/device_frames.h"
#include "sim/device_resources.h"
#include "sim/iso15765_transport.h"
#include "sim/serial_wire.h"
#include "sim/transmit_queue.h"

namespace vz::sim {

namespace {

// A raw CAN message is the id bytes followed by 0 to can_data_max data bytes; a size outside this
// range makes no frame.
constexpr size_t can_message_min = wire::can_id_size;
constexpr size_t can_message_max = wire::can_id_size + can_data_max;
// The repeat condition that stops at the first matching frame; any other value stops at the first
// frame that does not match.
constexpr uint32_t repeat_until_match = 0;

// min_tid and maj_tid name what the indication is about: the message index and write tid for
// transmit reports, or the periodic hdev.
void indication(ChannelEffects& effects, cValdraAddress at, int32_t code, uint32_t time_stamp, uint16_t min_tid,
                uint16_t maj_tid)
{
    put_indication(effects.device().bytes, at, code, time_stamp, min_tid, maj_tid);
}

// A silent plan suppresses the answer entirely. Otherwise the answer is delayed by the plan's
// answer_delay, and answer_length resizes the frame to that length, padding with zero bytes or
// cutting it short.
void answer(ChannelEffects& effects, cValdraAddress at, uint16_t tid, int32_t status, uint16_t min_tid,
            const std::optional<TransmitPlan>& plan)
{
    if (plan && plan->silent)
        return;
    Frame& out = effects.device(plan ? plan->answer_delay : std::chrono::milliseconds(0)).bytes;
    put_header(out, at, wire::cOutboundData | wire::reply_bit, tid, min_tid, 8);
    wire::put_u32(out.data() + wire::off_retval, static_cast<uint32_t>(status));
    if (plan && plan->answer_length)
        out.resize(*plan->answer_length, 0);
}

// Precondition: data holds the id plus at most can_data_max bytes, which raw_can_frame checks
// before calling this. The id width comes from the message's can_29bit_flag, not from the id's
// value.
CanFrame can_frame_of(uint32_t tx_flags, const std::vector<uint8_t>& data)
{
    CanFrame frame;
    frame.id = wire::can_id_read(data.data());
    frame.extended = (tx_flags & can_29bit_flag) != 0;
    frame.length = static_cast<uint8_t>(data.size() - wire::can_id_size);
    std::copy(data.begin() + wire::can_id_size, data.end(), frame.data.begin());
    return frame;
}

// For example, id 0x800 without the 29-bit flag is out of range (above 0x7FF), but the same id
// with the flag is accepted.
bool id_in_range(const CanFrame& frame)
{
    return frame.id <= (frame.extended ? can_extended_id_max : can_standard_id_max);
}

// The frame of a raw CAN message; none when its size or its id does not make one.
std::optional<CanFrame> raw_can_frame(uint32_t tx_flags, const std::vector<uint8_t>& data)
{
    if (data.size() < can_message_min || data.size() > can_message_max)
        return std::nullopt;
    CanFrame frame = can_frame_of(tx_flags, data);
    if (!id_in_range(frame))
        return std::nullopt;
    return frame;
}

// What the device does with a message that leaves its queue.
struct Sender {
    FirmwareState& state;
    const ChannelWorld& world;
    ChannelEffects& effects;
    cValdraAddress at;
    DeviceChannel& channel;
    // The channel's network. When it is empty, a raw or serial message goes nowhere but is still
    // reported done.
    std::optional<NetworkId> network;

    // A script plan applies only to the messages of the write it was taken for, which are matched
    // by tid.
    const TransmitPlan* plan_for(uint16_t tid) const
    {
        return channel.write_plan && channel.write_tid == tid ? &*channel.write_plan : nullptr;
    }

    // Reports the failure code at the message's index and tid and counts the failure. drop_write
    // then deals with the rest of that write by its tid.
    void fail(const QueuedMessage& message, int32_t code, uint32_t time_stamp)
    {
        indication(effects, at, code, time_stamp, message.index, message.tid);
        ++channel.statistics.transmit_failures;
        drop_write(channel, message.tid);
    }

    void send(const QueuedMessage& message)
    {
        const uint32_t time_stamp = state.device_time_us();
        const TransmitPlan* plan = plan_for(message.tid);
        // A scripted failure at this index takes precedence over every bus check, so it fires even
        // on a healthy, acknowledged bus.
        if (plan && plan->fail_at == message.index)
            return fail(message, plan->failure, time_stamp);
        // An ISO 15765 message goes to the transport as a whole, and this returns before the
        // TxDone report below.
        if (is_iso15765_resource(at.resource)) {
            IsoLink link{state, at, channel, network, world.now, effects, world.script.paced()};
            return iso_start(link, message);
        }
        // The checks run in this order, and the order decides which report a message gets: a
        // malformed frame on a bus-off network is reported as a message error, not as a bus fault.
        if (network && is_raw_can_resource(at.resource)) {
            const std::optional<CanFrame> frame = raw_can_frame(message.tx_flags, message.data);
            if (!frame)
                return fail(message, wire::iMsgDiscardedMsgError, time_stamp);
            if (world.vehicle.bus_off(*network))
                return fail(message, wire::iMsgDiscardedBusFault, time_stamp);
            if (!world.vehicle.acknowledged(*network))
                return fail(message, wire::iMsgDiscardedNoAck, time_stamp);
            occupy(effects.bus(*network, *frame, at), can_frame_time(*frame, channel.baud_rate));
            ++channel.statistics.frames_sent;
        } else if (network && network->kind != NetworkKind::can) {
            const size_t bytes = put_serial(message.data);
            // last() is the serial effect that put_serial has just appended. Its length includes
            // any checksum byte, so pacing counts that byte too.
            occupy(effects.last(), serial_frame_time(network->kind, bytes, channel.baud_rate));
        }
        // A message that reaches this point is reported done, even on a channel without a network.
        // no_reports suppresses only this success report, never a failure.
        if (!(plan && plan->no_reports))
            indication(effects, at, wire::iMsgTxDone, time_stamp, message.index, message.tid);
    }

    // The bytes on the wire.
    size_t put_serial(const std::vector<uint8_t>& data)
    {
        // The checksum byte is appended when checksum_apart says the device adds it, so the wire
        // carries the data length plus one byte.
        Frame& bytes = effects.serial_bus(*network, at);
        bytes.assign(data.begin(), data.end());
        if (checksum_apart(at.resource, channel.connect_flags))
            bytes.push_back(kline_checksum(data.data(), data.size()));
        ++channel.statistics.frames_sent;
        return bytes.size();
    }

    // A paced bus: the queue's next message waits until this one's bits are on the wire.
    void occupy(ChannelEffect& sent, std::chrono::microseconds time)
    {
        // For example, an 11-bit frame with 8 data bytes is 47 + 64 = 111 bits, about 222 µs at
        // 500000 bit/s. bus_free then moves to now + 222 µs unless it is already later, and hold
        // passes the same gap to frame_on_bus.
        if (!world.script.paced() || time.count() == 0)
            return;
        sent.hold = time;
        channel.bus_free = std::max(channel.bus_free, world.now + time);
    }

    // Periodic and repeat messages: on the bus when it takes them, nothing otherwise.
    bool put_on_bus(uint32_t tx_flags, const std::vector<uint8_t>& data)
    {
        // Returns false only when a CAN frame cannot go out (no frame, bus-off or not
        // acknowledged). Serial frames always go. With no network, or a resource that is neither
        // raw CAN nor ISO 15765, the message counts as taken though nothing is sent. Unlike send,
        // this never calls occupy, so it does not move bus_free.
        if (network && network->kind != NetworkKind::can) {
            put_serial(data);
            return true;
        }
        if (!network)
            return true;
        std::optional<CanFrame> frame;
        if (is_raw_can_resource(at.resource)) {
            frame = raw_can_frame(tx_flags, data);
        } else if (is_iso15765_resource(at.resource)) {
            // The ISO 15765 resource sends a periodic message as the single frame that carries it.
            frame = iso_single_frame(state, at, channel, tx_flags, data);
            // The transport's single frame is also checked against its id width; an id out of
            // range drops this period's frame without a report.
            if (frame && !id_in_range(*frame))
                frame.reset();
        } else {
            return true;
        }
        if (!frame || world.vehicle.bus_off(*network) || !world.vehicle.acknowledged(*network))
            return false;
        effects.bus(*network, *frame, at);
        ++channel.statistics.frames_sent;
        return true;
    }

    void expire_timeouts()
    {
        // The scan restarts after each failure, and fail is given a copy, so nothing refers into
        // the queue while fail may change it. The loop ends on a pass that finds nothing expired.
        for (bool again = true; again;) {
            again = false;
            for (const QueuedMessage& message : channel.transmit_queue) {
                if (message.expires && world.now >= message.expiry) {
                    fail(QueuedMessage(message), wire::iMsgTimeout, state.device_time_us());
                    again = true;
                    break;
                }
            }
        }
    }

    void drain_queue()
    {
        // A held script stops all sending. Otherwise messages leave one at a time until the queue
        // is empty, an ISO transfer is in progress, or the bus is not yet free; in that last case
        // a wake is requested at bus_free.
        if (world.script.held())
            return;
        const auto bus_time = world.script.bus_time();
        while (!channel.transmit_queue.empty()) {
            if (iso_transmit_busy(channel))
                return;
            if (world.now < channel.bus_free) {
                effects.wake_at(channel.bus_free);
                return;
            }
            const QueuedMessage message = std::move(channel.transmit_queue.front());
            channel.transmit_queue.pop_front();
            const size_t first_effect = effects.size();
            send(message);
            // With a bus time of 5 ms, for example, one message goes now and bus_free moves to now
            // + 5 ms, so the next message waits for a later run.
            if (bus_time.count() > 0) {
                channel.bus_free = std::max(channel.bus_free, world.now + bus_time);
                // The next message waits from when this one's frames went out, not from now: a
                // frame carried out late must not shorten the gap after it.
                for (size_t i = first_effect; i < effects.size(); ++i)
                    if (effects[i].kind == ChannelEffect::Kind::bus)
                        effects[i].hold = std::max(effects[i].hold, bus_time);
            }
        }
    }

    template <class Entry>
    bool due(Entry& entry)
    {
        // For example, with a 100 ms interval due at 1000 and a run at 1003, the next due time is
        // 1100. After a stall, a run at 1350 finds 1100 already past and sets 1450 instead.
        if (world.now < entry.due) {
            effects.wake_at(entry.due);
            return false;
        }
        // At least a millisecond apart, and no catching up after a stall.
        const auto interval = std::chrono::milliseconds(std::max<uint32_t>(entry.interval_ms, 1));
        entry.due += interval;
        if (entry.due < world.now)
            entry.due = world.now + interval;
        effects.wake_at(entry.due);
        return true;
    }

    void run_periodic()
    {
        // due is evaluated first, so the period advances even when the bus refuses the frame. Only
        // a periodic message that actually went out is reported, with its hdev as min_tid; repeat
        // messages send no report and run only while their entry is running.
        for (auto& [hdev, entry] : channel.periodic)
            if (due(entry) && put_on_bus(entry.tx_flags, entry.data))
                indication(effects, at, wire::iMsgTxDonePeriodic, state.device_time_us(),
                           static_cast<uint16_t>(hdev), 0);
        for (auto& [hdev, entry] : channel.repeat)
            if (entry.running && due(entry))
                put_on_bus(entry.tx_flags, entry.data);
    }
};

// An ISO 15765 resource and its raw-CAN companion are one CAN controller: neither receives what the
// other sent.
bool same_controller(cValdraAddress a, cValdraAddress b)
{
    // For example, an ISO 15765 resource and its raw CAN companion on the same board count as one
    // controller, whichever of them is `a`; the same resource on another board does not.
    return a == b || (a.board == b.board && (companion_can_resource(a.resource) == b.resource ||
                                             companion_can_resource(b.resource) == a.resource));
}

bool repeat_matches(const RepeatEntry& entry, const FrameBytes& frame)
{
    // Only the masked bits of the first pattern.size() bytes are compared: a pattern byte 0x12
    // with mask 0xF0 matches any byte whose high nibble is 1. A frame shorter than the pattern
    // never matches, and an empty pattern matches every frame.
    if (frame.length < entry.pattern.size())
        return false;
    for (size_t i = 0; i < entry.pattern.size(); ++i)
        if (((frame.bytes[i] ^ entry.pattern[i]) & entry.mask[i]) != 0)
            return false;
    return true;
}

// A received frame ends a repeat message by its condition: until a frame matches, or while they do.
void check_repeats(DeviceChannel& channel, const FrameBytes& frame)
{
    for (auto& [hdev, entry] : channel.repeat)
        if (entry.running && repeat_matches(entry, frame) == (entry.condition == repeat_until_match))
            entry.running = false;
}

// What filters and repeat patterns see of a serial frame: its first data bytes.
FrameBytes serial_view(const uint8_t* data, size_t length)
{
    FrameBytes view{};
    // A longer frame is cut to the view's buffer. The caller has already left out any checksum
    // byte through the length it passes.
    view.length = std::min(length, sizeof view.bytes);
    std::copy_n(data, view.length, view.bytes);
    return view;
}

void serial_inbound(ChannelEffects& effects, cValdraAddress at, SerialBytes bytes, size_t data_length,
                    uint32_t time_stamp)
{
    Frame& out = effects.device().bytes;
    put_header(out, at, wire::cInboundData, 0, 0, wire::inbound_head_size + bytes.size());
    uint8_t* body = out.data() + wire::header_size;
    // Rx flags are 0 for a serial frame. The head records both the byte count and the data length,
    // while the bytes copied include any checksum byte.
    wire::inbound_head_write(body, 0, time_stamp, static_cast<uint16_t>(bytes.size()),
                             static_cast<uint16_t>(data_length));
    std::copy(bytes.begin(), bytes.end(), body + wire::inbound_off_data);
}

void inbound(ChannelEffects& effects, cValdraAddress at, const FrameBytes& frame, uint32_t time_stamp)
{
    Frame& out = effects.device().bytes;
    put_header(out, at, wire::cInboundData, 0, 0, wire::inbound_head_size + frame.length);
    uint8_t* body = out.data() + wire::header_size;
    const auto length = static_cast<uint16_t>(frame.length);
    // A CAN frame is marked 29-bit when its id is extended, and both length fields are the data
    // length.
    wire::inbound_head_write(body, frame.extended ? can_29bit_flag : 0, time_stamp, length, length);
    std::copy(frame.bytes, frame.bytes + frame.length, body + wire::inbound_off_data);
}

} // namespace

void accept_outbound(FirmwareState& state, const wire::cWireHeader& header, const Frame& frame,
                     const ChannelWorld& world, ChannelEffects& effects)
{
    const cValdraAddress at = header.destination;
    const uint16_t tid = header.maj_tid;
    const uint16_t index = header.min_tid;
    DeviceChannel* open = state.find_channel(at);
    if (open == nullptr)
        return answer(effects, at, tid, wire::eInvalidChannelId, 0, std::nullopt);
    DeviceChannel& channel = *open;
    wire::cOutboundMessage request;
    if (!wire::outbound_read(frame.data(), frame.size(), request))
        return answer(effects, at, tid, wire::eInvalidMsgLength, 0, std::nullopt);

    // A new tid, or the same tid after its write has closed, starts a new write: the next script
    // plan is taken and all per-write state is reset. A plan that carries a fixed answer refuses
    // the whole write at once.
    if (tid != channel.write_tid || !channel.write_open) {
        channel.write_tid = tid;
        channel.write_open = true;
        channel.write_plan = world.script.take();
        channel.write_refused = false;
        channel.write_failed = false;
        channel.awaiting_resend_index = 0;
        channel.write_queued = 0;
        if (channel.write_plan && channel.write_plan->answer) {
            channel.write_refused = true;
            answer(effects, at, tid, *channel.write_plan->answer, 0, channel.write_plan);
        }
    }
    // Indexes count down and the last message has index 1, so index 1 (or 0) ends the write.
    const bool last = index <= 1;
    if (channel.write_refused || channel.write_failed) {
        // write_open stays true until the last message, so that later frames with the same tid are
        // still treated as part of this write instead of starting a new one.
        channel.write_open = !last;
        // A write that failed on the bus was still taken: it gets its answer, which a caller that
        // does not wait for reports waits for.
        if (last && channel.write_failed)
            answer(effects, at, tid, wire::eMsgQueued, 0, channel.write_plan);
        return;
    }
    if (channel.awaiting_resend_index != 0) {
        // After a queue-full answer, every other index is dropped until the library resends the
        // index that found the queue full.
        if (index != channel.awaiting_resend_index)
            return;
        channel.awaiting_resend_index = 0;
    }
    std::optional<TransmitPlan>& plan = channel.write_plan;
    const bool scripted_full = plan && plan->queue_full_at == index;
    // A scripted queue_full_at fires only once, because it is reset, so the resent message is
    // accepted. A genuinely full queue answers again until it drains: with a depth of 4 and 4
    // messages queued, index 3 gets queue-full with min_tid 3.
    if (scripted_full || channel.transmit_queue.size() >= world.script.queue_depth()) {
        if (scripted_full)
            plan->queue_full_at.reset();
        channel.awaiting_resend_index = index;
        return answer(effects, at, tid, wire::eMsgDiscardedQueueFull, index, plan);
    }
    QueuedMessage message;
    message.tid = tid;
    message.index = index;
    message.tx_flags = request.tx_flags;
    const uint32_t timeout_ms = request.timeout;
    message.data.assign(request.data, request.data + request.data_size);
    // An ISO 15765 message that the transport refuses ends the write. Its remaining frames are
    // then swallowed by the refused branch above.
    if (is_iso15765_resource(at.resource) && iso_message_refused(channel, message.tx_flags, message.data)) {
        channel.write_refused = true;
        channel.write_open = !last;
        return answer(effects, at, tid, wire::eMsgDiscardedNoFlowFilter, index, plan);
    }
    // A Timeout of 0 means the message never expires. Otherwise the expiry counts from acceptance:
    // 50 ms means now + 50 ms.
    message.expires = timeout_ms != 0;
    message.expiry = world.now + std::chrono::milliseconds(timeout_ms);
    channel.transmit_queue.push_back(std::move(message));
    channel.statistics.queue_high_water =
        std::max<uint32_t>(channel.statistics.queue_high_water, static_cast<uint32_t>(channel.transmit_queue.size()));
    ++channel.write_queued;
    // Only the last message answers queued with min_tid 0. With answer_every 3, the third, sixth
    // and every further third queued message of the write also answers, with its own index.
    if (last) {
        channel.write_open = false;
        answer(effects, at, tid, wire::eMsgQueued, 0, plan);
    } else if (plan && plan->answer_every && *plan->answer_every > 0 &&
               channel.write_queued % *plan->answer_every == 0) {
        answer(effects, at, tid, wire::eMsgQueued, index, plan);
    }
}

void run_channels(FirmwareState& state, const ChannelWorld& world, ChannelEffects& effects)
{
    for (auto& [at, channel] : state.channels) {
        Sender sender{state, world, effects, at, channel, state.channel_network(at)};
        // The order matters. The transport runs first so that an active transfer can hold back
        // drain_queue, and timeouts expire before draining so that a message whose timeout has
        // passed is failed rather than sent. The messages still waiting then request a wake at
        // their expiry.
        if (is_iso15765_resource(at.resource)) {
            IsoLink link{state, at, channel, sender.network, world.now, effects, world.script.paced()};
            iso_run(link);
        }
        sender.expire_timeouts();
        sender.drain_queue();
        for (const QueuedMessage& message : channel.transmit_queue)
            if (message.expires)
                effects.wake_at(message.expiry);
        sender.run_periodic();
    }
}

void receive_on_channels(FirmwareState& state, NetworkId network, const CanFrame& frame,
                         std::optional<cValdraAddress> except, ChannelEffects& effects)
{
    // With no channels there is nothing to deliver, and the frame is not converted.
    if (state.channels.empty())
        return;
    const FrameBytes bytes = frame_bytes(frame);
    for (auto& [at, channel] : state.channels) {
        if ((except && same_controller(*except, at)) || state.channel_network(at) != network)
            continue;
        // An ISO 15765 channel passes every frame to its transport. A raw CAN channel updates its
        // repeats before filtering, so a frame the filters reject can still stop a repeat. Other
        // resources on the network ignore the frame and do not count it.
        if (is_iso15765_resource(at.resource)) {
            ++channel.statistics.frames_received;
            // The clock is read only where the transport needs it: a raw CAN flood reads it once a frame.
            IsoLink link{state, at, channel, network, SimClock::now(), effects};
            iso_receive(link, frame);
            continue;
        }
        if (!is_raw_can_resource(at.resource))
            continue;
        ++channel.statistics.frames_received;
        check_repeats(channel, bytes);
        if (!passes_filters(channel, bytes))
            continue;
        ++channel.statistics.frames_passed;
        inbound(effects, at, bytes, state.device_time_us());
    }
}

void receive_serial_on_channels(FirmwareState& state, NetworkId network, SerialBytes bytes,
                                std::optional<cValdraAddress> except, ChannelEffects& effects)
{
    for (auto& [at, channel] : state.channels) {
        // Unlike CAN, only the exact sending channel is skipped, and every resource on the network
        // receives the frame.
        if ((except && *except == at) || state.channel_network(at) != network)
            continue;
        ++channel.statistics.frames_received;
        // For example, 7 bytes arriving on a channel whose device adds the checksum give a data
        // length of 6: repeats and filters see the 6 data bytes, while the library gets all 7.
        const size_t data_length = bytes.size() - (checksum_apart(at.resource, channel.connect_flags) ? 1 : 0);
        const FrameBytes view = serial_view(bytes.data(), data_length);
        check_repeats(channel, view);
        if (!passes_filters(channel, view))
            continue;
        ++channel.statistics.frames_passed;
        serial_inbound(effects, at, bytes, data_length, state.device_time_us());
    }
}

void report_break(FirmwareState& state, NetworkId network, ChannelEffects& effects)
{
    for (auto& [at, channel] : state.channels) {
        if (state.channel_network(at) != network)
            continue;
        // Start and stop share one time stamp, and each channel on the network gets one such pair.
        const uint32_t time_stamp = state.device_time_us();
        indication(effects, at, wire::iMsgRxBreakStart, time_stamp, 0, 0);
        indication(effects, at, wire::iMsgRxBreakStop, time_stamp, 0, 0);
    }
}

void report_bus_off(FirmwareState& state, NetworkId network, ChannelEffects& effects)
{
    for (auto& [at, channel] : state.channels) {
        if (state.channel_network(at) != network)
            continue;
        ++channel.statistics.bus_off_count;
        indication(effects, at, wire::iBusOff, state.device_time_us(), 0, 0);
    }
}

void frame_on_bus(FirmwareState& state, cValdraAddress from, SimClock::time_point at, std::chrono::microseconds hold)
{
    // A channel closed since the frame was queued is ignored. bus_free only ever moves later: a
    // frame that went out at t with a hold of 222 µs keeps the next frame waiting until t + 222
    // µs, even if occupy had set an earlier time.
    const auto found = state.channels.find(from);
    if (found != state.channels.end())
        found->second.bus_free = std::max(found->second.bus_free, at + hold);
}

} // namespace vz::sim
