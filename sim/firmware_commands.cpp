#include "sim/firmware_commands.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <shared_mutex>
#include <thread>

#include "passthru/protocol/device_command_bodies.h"
#include "passthru/protocol/ioctl_bodies.h"
#include "passthru/protocol/outbound_data.h"
#include "passthru/protocol/table_bodies.h"
#include "sim/channel_commands.h"
#include "sim/channel_engine.h"
#include "sim/command_context.h"
#include "sim/deferred_actions.h"
#include "sim/firmware_reflash.h"
#include "sim/kline_init.h"
#include "sim/output_batch.h"

namespace vz::sim {

namespace {

std::string numbered(const char* pattern, uint32_t number)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, number);
    return text;
}

using Handler = CommandHandler;

Outcome request_too_short()
{
    return Outcome::error(wire::eInvalidMsgLength, "Request too short");
}

Outcome echo(FirmwareState&, const Request&, Reply&)
{
    return Outcome::ok();
}

Outcome board_info(FirmwareState& s, const Request&, Reply& reply)
{
    uint8_t slot[wire::board_info_size];
    for (const BoardState& board : s.boards) {
        board.wire_info().write(slot);
        reply.bytes(slot, sizeof slot);
    }
    return Outcome::ok();
}

// The reset and the reflash commands belong to the reflash side.
Outcome reflash_command(FirmwareState& s, const Request& r, Reply& reply)
{
    std::vector<uint8_t> result;
    const Outcome outcome = r.reflash.answer(s, r.frame, result);
    reply.bytes(result.data(), result.size());
    return outcome;
}

Outcome jump_to_firmware(FirmwareState& s, const Request& r, Reply&)
{
    return s.start_firmware(r.slot);
}

Outcome open_device(FirmwareState& s, const Request&, Reply&)
{
    return s.open_device();
}

Outcome close_device(FirmwareState& s, const Request&, Reply&)
{
    s.close_device();
    return Outcome::ok();
}

Outcome open_channel(FirmwareState& s, const Request& r, Reply&)
{
    const auto body = r.fixed_body<wire::cOpenChannelRequest>();
    return s.open_channel(r.to(), body.flags, body.baud);
}

Outcome close_channel(FirmwareState& s, const Request& r, Reply&)
{
    return s.close_channel(r.to());
}

Outcome set_pin(FirmwareState& s, const Request& r, Reply&)
{
    const auto body = r.fixed_body<wire::cSetPinRequest>();
    return s.set_pins(r.to(), body.on, PinPair{body.pin_a, body.pin_b});
}

Outcome get_value(FirmwareState& s, const Request& r, Reply& reply)
{
    const uint32_t id = r.fixed_body<wire::cGetValueRequest>().id;
    std::optional<uint32_t> value;
    if (r.to_board()) {
        value = s.value(r.slot, id);
    } else {
        const DeviceChannel* channel = s.find_channel(r.to());
        if (channel == nullptr)
            return Outcome::error(wire::eInvalidChannelId, "No channel open");
        value = s.channel_value(r.to(), *channel, id);
    }
    if (!value)
        return Outcome::error(wire::eNotSupported, numbered("Value %u not supported", id));
    reply.body(wire::cGetValueReply{.id = id, .value = *value});
    return Outcome::ok();
}

Outcome set_value(FirmwareState& s, const Request& r, Reply&)
{
    const auto body = r.fixed_body<wire::cSetValueRequest>();
    if (r.to_board())
        return s.set_board_value(r.slot, body.id, body.value);
    DeviceChannel* channel = s.find_channel(r.to());
    if (channel == nullptr)
        return Outcome::error(wire::eInvalidChannelId, "No channel open");
    channel->values[body.id] = body.value;
    return Outcome::ok();
}

Outcome get_string(FirmwareState& s, const Request& r, Reply& reply)
{
    const uint32_t id = r.fixed_body<wire::cGetStringRequest>().id;
    const auto& strings = s.boards[r.slot].strings;
    const auto found = strings.find(id);
    if (!r.to_board() || found == strings.end())
        return Outcome::error(wire::eNotSupported, numbered("String %u not supported", id));
    reply.body(wire::cGetStringReply{.id = id, .text = found->second});
    return Outcome::ok();
}

Outcome get_data(FirmwareState& s, const Request& r, Reply& reply)
{
    const auto body = r.fixed_body<wire::cGetDataRequest>();
    std::vector<uint8_t> data;
    const Outcome outcome = s.read_nv(body.store, body.offset, body.length, data);
    if (!outcome.succeeded())
        return outcome;
    reply.body(wire::cGetDataReply{.offset = body.offset, .data = data});
    return Outcome::ok();
}

Outcome set_data(FirmwareState& s, const Request& r, Reply&)
{
    wire::cSetDataRequest body;
    if (!wire::cSetDataRequest::read(r.body(), body))
        return request_too_short();
    return s.write_nv(body.store, body.offset, body.guard, body.data.data(), static_cast<uint32_t>(body.data.size()));
}

Outcome unprotect_bootloader(FirmwareState& s, const Request& r, Reply&)
{
    const auto body = r.fixed_body<wire::cUnprotectRequest>();
    return s.unprotect_bootloader(body.board_number, body.guard_first, body.guard_second);
}

// The shortest request of a command whose body has the layout `size` bytes long.
constexpr size_t request_of(size_t body_size)
{
    return wire::header_size + body_size;
}

struct CommandRule {
    uint16_t command;
    size_t request_size;  // the shortest request the command's layout allows
    bool in_boot_code;    // answered while the board runs its boot code
    bool needs_session;   // answered only between cOpenDevice and cCloseDevice
    Handler handle;
};

// cOutboundData has no handler here: its answer comes at the end of a write (channel_engine.h).
constexpr CommandRule command_rules[] = {
    {wire::cEchoPacket, wire::header_size, true, false, echo},
    {wire::cGetBoardInfo, wire::header_size, true, false, board_info},
    {wire::cResetBoard, wire::header_size, true, false, reflash_command},
    {wire::cReflashBoard, request_of(wire::reflash_head_size), true, false, reflash_command},
    {wire::cJumpToFirmware, wire::header_size, true, false, jump_to_firmware},
    {wire::cUnprotectBootloader, request_of(wire::cUnprotectRequest::size), true, false, unprotect_bootloader},
    {wire::cOpenDevice, wire::header_size, false, false, open_device},
    {wire::cCloseDevice, wire::header_size, false, false, close_device},
    {wire::cOpenChannel, request_of(wire::cOpenChannelRequest::size), false, true, open_channel},
    {wire::cCloseChannel, wire::header_size, false, true, close_channel},
    {wire::cSetPin, request_of(wire::cSetPinRequest::size), false, true, set_pin},
    {wire::cGetValue, request_of(wire::cGetValueRequest::size), true, false, get_value},
    {wire::cSetValue, request_of(wire::cSetValueRequest::size), false, true, set_value},
    {wire::cGetString, request_of(wire::cGetStringRequest::size), true, false, get_string},
    {wire::cGetData, request_of(wire::cGetDataRequest::size), false, false, get_data},
    {wire::cSetData, request_of(wire::cSetDataRequest::head_size), false, false, set_data},
    {wire::cOutboundData, wire::outbound_head_size, false, true, nullptr},
    {wire::cTableAddEntry, request_of(wire::cTableRequest::size), false, true, table_add_command},
    {wire::cTableRemoveEntry, request_of(wire::cTableRemoveRequest::size), false, true, table_remove_command},
    {wire::cTableClear, request_of(wire::cTableRequest::size), false, true, table_clear_command},
    {wire::cIoctl, request_of(wire::cIoctlRequest::size), false, true, ioctl_command},
};

const CommandRule* find_rule(uint16_t command)
{
    for (const CommandRule& rule : command_rules)
        if (rule.command == command)
            return &rule;
    return nullptr;
}

Outcome admit(const FirmwareState& s, const CommandRule* rule, const Request& r)
{
    if (rule == nullptr)
        return Outcome::error(wire::eNotSupported, "Unknown command");
    if (r.frame.size() < rule->request_size)
        return Outcome::error(wire::eInvalidMsgLength, "Request too short");
    if (r.slot != 0 && !s.boards[r.slot].present())
        return Outcome::error(wire::eFailed, "No board at this address");
    if (!rule->in_boot_code && !(s.main_board().runs_firmware() && s.boards[r.slot].runs_firmware()))
        return Outcome::error(wire::eFailed, "Firmware not running");
    if (rule->needs_session && !s.device_open)
        return Outcome::error(wire::eDeviceNotConnected, "Device not open");
    return Outcome::ok();
}

// `tester` is the device's node on `vehicle`, whose networks a K-line initialisation asks once the
// model's lock is released.
Frame firmware_answer(FirmwareModel& model, FirmwareReflash& reflash, SimVehicle& vehicle, const BusNode* tester,
                      const wire::cWireHeader& header, const Frame& request)
{
    Reply reply(header);
    const std::optional<size_t> slot = FirmwareState::slot_of(header.destination.board);
    if (!slot) {
        reply.fail(Outcome::error(wire::eFailed, "No board at this address"));
        return reply.take();
    }
    KlineInit init;
    const Request r{header, *slot, request, reflash, &init};
    const CommandRule* rule = find_rule(header.command);
    bool succeeded = false;
    model.update([&](FirmwareState& s) {
        Outcome outcome = admit(s, rule, r);
        if (outcome.succeeded())
            outcome = rule->handle ? rule->handle(s, r, reply) : Outcome::error(wire::eNotSupported, "Unknown command");
        succeeded = outcome.succeeded();
        if (!succeeded)
            reply.fail(outcome);
    });
    if (succeeded && init.asked) {
        const Outcome outcome = run_kline_init(vehicle, tester, init, reply);
        if (!outcome.succeeded())
            reply.fail(outcome);
    }
    return reply.take();
}

Frame scripted_error(const wire::cWireHeader& header, const ScriptedReply& script)
{
    Frame frame = reply_frame(header, *script.status);
    if (!script.text.empty()) {
        frame.insert(frame.end(), script.text.begin(), script.text.end());
        frame.push_back(0);
    }
    return frame;
}

void reshape(Frame& frame, const ScriptedReply& script)
{
    if (script.length)
        frame.resize(*script.length, 0);
    for (const auto& [offset, value] : script.bytes)
        if (offset < frame.size())
            frame[offset] = value;
}

// Another id than the request's, never 0 (the id of the device's own frames).
uint16_t wrong_tid(uint16_t tid)
{
    return static_cast<uint16_t>((tid + 127) % 255 + 1);
}

// A burst's output leaves at the latest at this size.
constexpr size_t batch_flush_size = 64 * 1024;

} // namespace

// The firmware of one device: its command set on the device's thread, its channels' timed work on a
// thread of its own, and its place on the vehicle's networks.
struct FirmwareCommands::Core : BusNode, std::enable_shared_from_this<FirmwareCommands::Core> {
    Core(SimDevice& d, std::shared_ptr<SimVehicle> v)
        : device(d), model(d.serial()), reflash(d, model), vehicle(std::move(v))
    {
    }

    void handle(const Frame& request)
    {
        std::lock_guard<std::mutex> guard(busy);
        if (detached.load() || request.size() < wire::header_size)
            return;
        const wire::cWireHeader header = wire::cWireHeader::read(request.data());
        // The channels' work and the replies in one order, so that a periodic message's first report
        // follows the reply that started it.
        std::lock_guard<std::mutex> transmitting(transmit_mutex);
        if (header.command == wire::cOutboundData) {
            outbound(header, request);
            return;
        }
        answer_command(header, request);
        run_locked();
    }

    // A host that went away without closing leaves nothing talking to the vehicle: its session
    // ends as a close would end it.
    void host_gone()
    {
        std::lock_guard<std::mutex> guard(busy);
        if (detached.load())
            return;
        std::lock_guard<std::mutex> transmitting(transmit_mutex);
        model.update([](FirmwareState& s) { s.close_device(); });
        run_locked();
    }

    void answer_command(const wire::cWireHeader& header, const Frame& request)
    {
        const std::optional<ScriptedReply> scripted = script.take(header.command);
        if (!scripted) {
            send(firmware_answer(model, reflash, *vehicle, this, header, request), std::chrono::milliseconds(0));
            after_reply(std::chrono::milliseconds(0));
            return;
        }
        Frame reply =
            scripted->status ? scripted_error(header, *scripted)
                             : firmware_answer(model, reflash, *vehicle, this, header, request);
        reshape(reply, *scripted);
        if (scripted->wrong_tid_first && reply.size() >= wire::header_size) {
            Frame stray = reply;
            wire::put_u16(stray.data() + wire::off_maj_tid, wrong_tid(header.maj_tid));
            send(std::move(stray), scripted->delay);
        }
        if (!scripted->silent)
            send(std::move(reply), scripted->delay);
        after_reply(scripted->delay);
    }

    // One message of a write; its answer, when it is due, comes from the channel engine.
    void outbound(const wire::cWireHeader& header, const Frame& request)
    {
        const std::optional<size_t> slot = FirmwareState::slot_of(header.destination.board);
        Reply refusal(header);
        bool refused = !slot;
        if (refused)
            refusal.fail(Outcome::error(wire::eFailed, "No board at this address"));
        effects.clear();
        if (slot) {
            const Request r{header, *slot, request, reflash};
            model.update([&](FirmwareState& s) {
                const Outcome admitted = admit(s, find_rule(wire::cOutboundData), r);
                if (!admitted.succeeded()) {
                    refused = true;
                    refusal.fail(admitted);
                    return;
                }
                const ChannelWorld world{*vehicle, transmit, SimClock::now()};
                accept_outbound(s, header, request, world, effects);
                run_channels(s, world, effects);
            });
        }
        if (refused) {
            send(refusal.take(), std::chrono::milliseconds(0));
            return;
        }
        carry_out(effects);
        wake_at(effects.wake);
    }

    // The channels' due work; the caller holds `transmit_mutex`.
    void run_locked()
    {
        effects.clear();
        model.update([&](FirmwareState& s) {
            const ChannelWorld world{*vehicle, transmit, SimClock::now()};
            run_channels(s, world, effects);
        });
        carry_out(effects);
        wake_at(effects.wake);
    }

    void carry_out(const ChannelEffects& list)
    {
        for (size_t i = 0; i < list.size(); ++i) {
            const ChannelEffect& e = list[i];
            if (e.kind == ChannelEffect::Kind::device) {
                emit(e.bytes, e.delay);
                continue;
            }
            if (e.kind == ChannelEffect::Kind::serial_bus) {
                vehicle->transmit_serial(e.network, e.bytes, this);
                deliver_serial(e.network, e.bytes, e.from);
                continue;
            }
            vehicle->transmit(e.network, e.frame, this);
            // The vehicle leaves out its sender, that is all of this device: its other channels on
            // the network hear the frame here.
            deliver(e.network, e.frame, e.from);
            if (e.hold.count() > 0) {
                const SimClock::time_point on_bus = SimClock::now();
                model.update([&](FirmwareState& s) { frame_on_bus(s, e.from, on_bus, e.hold); });
            }
        }
    }

    // Channel traffic to the library: not held behind a delayed reply.
    void emit(const Frame& payload, std::chrono::milliseconds delay)
    {
        if (delay.count() > 0) {
            later.post(DeferredActions::Clock::now() + delay, [this, payload] { emit_now(payload); });
            return;
        }
        emit_now(payload);
    }

    // Out now, or at the end of this thread's burst (output_batch.h), after what went before it.
    // A reply leaves at once (`urgent`): what it sets off, such as a reset's departure, follows it.
    void emit_now(const Frame& payload, bool urgent = false)
    {
        std::lock_guard<std::mutex> guard(out_mutex);
        const size_t at = out.size();
        out.resize(at + slp_header_size + payload.size());
        wire::slp_header_write(out.data() + at, static_cast<uint16_t>(payload.size()));
        std::copy(payload.begin(), payload.end(), out.begin() + static_cast<std::ptrdiff_t>(at + slp_header_size));
        if (!urgent && OutputBatch::active() && out.size() < batch_flush_size) {
            OutputBatch::defer(shared_from_this(), [](void* core) { static_cast<Core*>(core)->flush(); });
            return;
        }
        flush_locked();
    }

    // At the end of a burst on another thread, which may outlast the firmware's owner.
    void flush()
    {
        std::shared_lock<std::shared_mutex> alive(alive_mutex);
        if (detached.load())
            return;
        std::lock_guard<std::mutex> guard(out_mutex);
        flush_locked();
    }

    // Sends under `out_mutex`: whoever adds to the output meanwhile waits, so a slow reader of the
    // device slows the senders instead of growing the buffer (one that does not read loses its bus
    // traffic, and is told).
    void flush_locked()
    {
        if (out.empty())
            return;
        device.send_raw(out.data(), out.size());
        out.clear();
    }

    void deliver(NetworkId network, const CanFrame& frame, std::optional<cValdraAddress> except)
    {
        thread_local ChannelEffects received;
        received.clear();
        model.update([&](FirmwareState& s) { receive_on_channels(s, network, frame, except, received); });
        for (size_t i = 0; i < received.size(); ++i)
            if (received[i].kind == ChannelEffect::Kind::device)
                emit(received[i].bytes, received[i].delay);
        // A received frame may owe the bus an answer (an ISO 15765 flow control, the next frames of
        // a segmented message): the timer thread sends it, never this sender's thread.
        if (received.wake)
            poke();
    }

    void receive(NetworkId network, const CanFrame& frame) override
    {
        std::shared_lock<std::shared_mutex> alive(alive_mutex);
        if (!detached.load())
            deliver(network, frame, std::nullopt);
    }

    void deliver_serial(NetworkId network, SerialBytes bytes, std::optional<cValdraAddress> except)
    {
        thread_local ChannelEffects received;
        received.clear();
        model.update([&](FirmwareState& s) { receive_serial_on_channels(s, network, bytes, except, received); });
        for (size_t i = 0; i < received.size(); ++i)
            if (received[i].kind == ChannelEffect::Kind::device)
                emit(received[i].bytes, received[i].delay);
    }

    void receive_serial(NetworkId network, SerialBytes bytes) override
    {
        std::shared_lock<std::shared_mutex> alive(alive_mutex);
        if (!detached.load())
            deliver_serial(network, bytes, std::nullopt);
    }

    // The indications that `report` (report_break, report_bus_off) makes for the channels on `network`.
    void report_to_channels(NetworkId network, void (*report)(FirmwareState&, NetworkId, ChannelEffects&))
    {
        thread_local ChannelEffects reports;
        reports.clear();
        model.update([&](FirmwareState& s) { report(s, network, reports); });
        for (size_t i = 0; i < reports.size(); ++i)
            emit(reports[i].bytes, reports[i].delay);
    }

    void receive_break(NetworkId network) override
    {
        std::shared_lock<std::shared_mutex> alive(alive_mutex);
        if (!detached.load())
            report_to_channels(network, report_break);
    }

    void bus_state_changed(NetworkId network, bool bus_off) override
    {
        std::shared_lock<std::shared_mutex> alive(alive_mutex);
        if (!detached.load() && bus_off)
            report_to_channels(network, report_bus_off);
    }

    // The timer thread: looks at the channels when they asked for it, or when poked.
    void start_timer()
    {
        timer = std::thread([this] {
            std::unique_lock<std::mutex> guard(timer_mutex);
            while (!timer_stopping) {
                const bool due = timer_poked || (timer_wake && SimClock::now() >= *timer_wake);
                if (!due) {
                    const auto woken = [&] { return timer_stopping || timer_poked || timer_wake_changed; };
                    if (timer_wake)
                        timer_changed.wait_until(guard, *timer_wake, woken);
                    else
                        timer_changed.wait(guard, woken);
                    timer_wake_changed = false;
                    continue;
                }
                timer_poked = false;
                timer_wake.reset();
                guard.unlock();
                {
                    std::lock_guard<std::mutex> transmitting(transmit_mutex);
                    run_locked();
                }
                guard.lock();
            }
        });
    }

    void wake_at(std::optional<SimClock::time_point> at)
    {
        {
            std::lock_guard<std::mutex> guard(timer_mutex);
            // Most frames change nothing here: no wake-up for them.
            if (timer_wake == at)
                return;
            timer_wake = at;
            timer_wake_changed = true;
        }
        timer_changed.notify_all();
    }

    void poke()
    {
        {
            std::lock_guard<std::mutex> guard(timer_mutex);
            timer_poked = true;
        }
        timer_changed.notify_all();
    }

    void stop_timer()
    {
        {
            std::lock_guard<std::mutex> guard(timer_mutex);
            timer_stopping = true;
        }
        timer_changed.notify_all();
        if (timer.joinable())
            timer.join();
    }

    // A departure that the request asked for (a reset) waits until its reply has left.
    void after_reply(std::chrono::milliseconds delay)
    {
        if (delay.count() == 0 && later.idle())
            reflash.reply_sent();
        else
            later.post(DeferredActions::Clock::now() + delay, [this] { reflash.reply_sent(); });
    }

    bool send(Frame frame, std::chrono::milliseconds delay)
    {
        if (frame.empty() || frame.size() > device_frame_max)
            return false;
        // Straight from the device's thread unless something is to wait or already waits.
        if (delay.count() == 0 && later.idle()) {
            emit_now(frame, /*urgent=*/true);
            return device.connected();
        }
        later.post(DeferredActions::Clock::now() + delay, [this, frame = std::move(frame)] { emit_now(frame); });
        return true;
    }

    SimDevice& device;
    FirmwareModel model;
    FirmwareReflash reflash;
    ReplyScript script;
    TransmitScript transmit;
    DeferredActions later;
    // One frame at a time, so that replies and the device's own frames leave in order.
    std::mutex busy;
    std::atomic<bool> detached{false};

    // Taken by the device's and the timer's thread for the channels' work; `effects` is theirs.
    std::mutex transmit_mutex;
    ChannelEffects effects;

    std::thread timer;
    std::mutex timer_mutex;
    std::condition_variable timer_changed;
    std::optional<SimClock::time_point> timer_wake;
    bool timer_poked = false;
    bool timer_wake_changed = false;
    bool timer_stopping = false;

    // Frames on their way to the library, in the frame layer's form.
    std::mutex out_mutex;
    Frame out;

    // Deliveries from the vehicle hold it shared; the end of the firmware waits for them.
    std::shared_mutex alive_mutex;

    // Last, so first to go: a vehicle of this firmware's own ends its timed actions (which may use
    // the scripts above) before the rest goes.
    std::shared_ptr<SimVehicle> vehicle;
};

FirmwareCommands::FirmwareCommands(SimDevice& device, std::shared_ptr<SimVehicle> vehicle)
    : core_(std::make_shared<Core>(device, vehicle ? std::move(vehicle) : std::make_shared<SimVehicle>()))
{
    std::shared_ptr<Core> core = core_;
    core->transmit.set_change_listener([raw = core.get()] { raw->poke(); });
    core->start_timer();
    core->vehicle->attach(core);
    device.set_frame_handler([core](SimDevice&, const Frame& frame) { core->handle(frame); },
                             [core](SimDevice&) { core->host_gone(); });
}

FirmwareCommands::~FirmwareCommands()
{
    // Departures first: one under way plugs the device in and out from a thread of its own.
    core_->reflash.stop();
    // A frame being handled keeps the core alive through the handler's copy and ends on its own.
    core_->device.set_frame_handler({});
    core_->vehicle->detach(core_.get());
    {
        std::unique_lock<std::shared_mutex> no_deliveries(core_->alive_mutex);
        core_->detached = true;
    }
    // No test's change of the transmit script reaches the timer from here on.
    core_->transmit.set_change_listener({});
    core_->stop_timer();
    core_->later.stop();
}

FirmwareModel& FirmwareCommands::model()
{
    return core_->model;
}

ReplyScript& FirmwareCommands::script()
{
    return core_->script;
}

TransmitScript& FirmwareCommands::transmit()
{
    return core_->transmit;
}

SimVehicle& FirmwareCommands::vehicle()
{
    return *core_->vehicle;
}

const std::shared_ptr<SimVehicle>& FirmwareCommands::shared_vehicle() const
{
    return core_->vehicle;
}

FirmwareReflash& FirmwareCommands::reflash()
{
    return core_->reflash;
}

bool FirmwareCommands::send_unsolicited(const Frame& frame)
{
    std::lock_guard<std::mutex> guard(core_->busy);
    return core_->send(frame, std::chrono::milliseconds(0));
}

Frame FirmwareCommands::answer(const Frame& request)
{
    if (request.size() < wire::header_size)
        return {};
    Frame reply = firmware_answer(core_->model, core_->reflash, *core_->vehicle, core_.get(),
                                  wire::cWireHeader::read(request.data()), request);
    core_->reflash.reply_sent();
    return reply;
}

} // namespace vz::sim
