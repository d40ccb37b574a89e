#include "sim/firmware_commands.h"

#include <atomic>
#include <cstdio>

#include "sim/deferred_actions.h"
#include "sim/firmware_reflash.h"

namespace vz::sim {

namespace {

struct Request {
    const wire::cWireHeader& header;
    size_t slot;
    const Frame& frame;
    FirmwareReflash& reflash;

    uint32_t u32(size_t offset) const { return wire::get_u32(frame.data() + offset); }
    cValdraAddress to() const { return header.destination; }
    bool to_board() const { return header.destination.resource == 0; }
};

class Reply {
public:
    explicit Reply(const wire::cWireHeader& request) : frame_(reply_frame(request, wire::eSuccess)) {}

    void u32(uint32_t value)
    {
        const size_t at = frame_.size();
        frame_.resize(at + 4);
        wire::put_u32(frame_.data() + at, value);
    }
    void bytes(const uint8_t* data, size_t length) { frame_.insert(frame_.end(), data, data + length); }
    void text(const std::string& value)
    {
        frame_.insert(frame_.end(), value.begin(), value.end());
        frame_.push_back(0);
    }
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

std::string numbered(const char* pattern, uint32_t number)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, number);
    return text;
}

using Handler = Outcome (*)(FirmwareState&, const Request&, Reply&);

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
    return s.open_channel(r.to(), r.u32(12), r.u32(16));
}

Outcome close_channel(FirmwareState& s, const Request& r, Reply&)
{
    return s.close_channel(r.to());
}

Outcome set_pin(FirmwareState& s, const Request& r, Reply&)
{
    return s.set_pins(r.to(), r.u32(12), PinPair{r.u32(16), r.u32(20)});
}

Outcome get_value(FirmwareState& s, const Request& r, Reply& reply)
{
    const uint32_t id = r.u32(12);
    std::optional<uint32_t> value;
    if (r.to_board()) {
        value = s.value(r.slot, id);
    } else {
        const auto channel = s.channels.find(r.to());
        if (channel == s.channels.end())
            return Outcome::error(wire::eInvalidChannelId, "No channel open");
        if (const auto set = channel->second.values.find(id); set != channel->second.values.end())
            value = set->second;
    }
    if (!value)
        return Outcome::error(wire::eNotSupported, numbered("Value %u not supported", id));
    reply.u32(id);
    reply.u32(*value);
    return Outcome::ok();
}

Outcome set_value(FirmwareState& s, const Request& r, Reply&)
{
    if (r.to_board())
        return s.set_board_value(r.slot, r.u32(12), r.u32(16));
    const auto channel = s.channels.find(r.to());
    if (channel == s.channels.end())
        return Outcome::error(wire::eInvalidChannelId, "No channel open");
    channel->second.values[r.u32(12)] = r.u32(16);
    return Outcome::ok();
}

Outcome get_string(FirmwareState& s, const Request& r, Reply& reply)
{
    const uint32_t id = r.u32(12);
    const auto& strings = s.boards[r.slot].strings;
    const auto found = strings.find(id);
    if (!r.to_board() || found == strings.end())
        return Outcome::error(wire::eNotSupported, numbered("String %u not supported", id));
    reply.u32(id);
    reply.text(found->second);
    return Outcome::ok();
}

Outcome get_data(FirmwareState& s, const Request& r, Reply& reply)
{
    std::vector<uint8_t> data;
    const Outcome outcome = s.read_nv(r.u32(12), r.u32(16), r.u32(20), data);
    if (!outcome.succeeded())
        return outcome;
    reply.u32(r.u32(16));
    reply.u32(r.u32(20));
    reply.bytes(data.data(), data.size());
    return Outcome::ok();
}

Outcome set_data(FirmwareState& s, const Request& r, Reply&)
{
    constexpr size_t data_offset = 28;
    const uint32_t length = r.u32(20);
    if (r.frame.size() - data_offset < length)
        return Outcome::error(wire::eInvalidMsgLength, "Request too short");
    return s.write_nv(r.u32(12), r.u32(16), r.u32(24), r.frame.data() + data_offset, length);
}

Outcome unprotect_bootloader(FirmwareState& s, const Request& r, Reply&)
{
    return s.unprotect_bootloader(r.u32(12), r.u32(16), r.u32(20));
}

struct CommandRule {
    uint16_t command;
    size_t request_size;  // the shortest request the command's layout allows
    bool in_boot_code;    // answered while the board runs its boot code
    bool needs_session;   // answered only between cOpenDevice and cCloseDevice
    Handler handle;
};

// The channel commands (outbound data, tables, ioctls) join this table with the simulated buses.
constexpr CommandRule command_rules[] = {
    {wire::cEchoPacket, 12, true, false, echo},
    {wire::cGetBoardInfo, 12, true, false, board_info},
    {wire::cResetBoard, 12, true, false, reflash_command},
    {wire::cReflashBoard, 24, true, false, reflash_command},
    {wire::cJumpToFirmware, 12, true, false, jump_to_firmware},
    {wire::cUnprotectBootloader, 24, true, false, unprotect_bootloader},
    {wire::cOpenDevice, 12, false, false, open_device},
    {wire::cCloseDevice, 12, false, false, close_device},
    {wire::cOpenChannel, 20, false, true, open_channel},
    {wire::cCloseChannel, 12, false, true, close_channel},
    {wire::cSetPin, 24, false, true, set_pin},
    {wire::cGetValue, 16, true, false, get_value},
    {wire::cSetValue, 20, false, true, set_value},
    {wire::cGetString, 16, true, false, get_string},
    {wire::cGetData, 24, false, false, get_data},
    {wire::cSetData, 28, false, false, set_data},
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

Frame firmware_answer(FirmwareModel& model, FirmwareReflash& reflash, const wire::cWireHeader& header,
                      const Frame& request)
{
    Reply reply(header);
    const std::optional<size_t> slot = FirmwareState::slot_of(header.destination.board);
    if (!slot) {
        reply.fail(Outcome::error(wire::eFailed, "No board at this address"));
        return reply.take();
    }
    const Request r{header, *slot, request, reflash};
    const CommandRule* rule = find_rule(header.command);
    model.update([&](FirmwareState& s) {
        Outcome outcome = admit(s, rule, r);
        if (outcome.succeeded())
            outcome = rule->handle(s, r, reply);
        if (!outcome.succeeded())
            reply.fail(outcome);
    });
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

} // namespace

struct FirmwareCommands::Core {
    explicit Core(SimDevice& d) : device(d), model(d.serial()), reflash(d, model) {}

    void handle(const Frame& request)
    {
        std::lock_guard<std::mutex> guard(busy);
        if (detached.load() || request.size() < wire::header_size)
            return;
        const wire::cWireHeader header = wire::cWireHeader::read(request.data());
        const std::optional<ScriptedReply> scripted = script.take(header.command);
        if (!scripted) {
            send(firmware_answer(model, reflash, header, request), std::chrono::milliseconds(0));
            after_reply(std::chrono::milliseconds(0));
            return;
        }
        Frame reply =
            scripted->status ? scripted_error(header, *scripted) : firmware_answer(model, reflash, header, request);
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
        // Straight from the device's thread unless something is to wait or already waits.
        if (delay.count() == 0 && later.idle())
            return device.send_frame(frame);
        later.post(DeferredActions::Clock::now() + delay,
                   [this, frame = std::move(frame)] { device.send_frame(frame); });
        return true;
    }

    SimDevice& device;
    FirmwareModel model;
    FirmwareReflash reflash;
    ReplyScript script;
    DeferredActions later;
    // One frame at a time, so that replies and the device's own frames leave in order.
    std::mutex busy;
    std::atomic<bool> detached{false};
};

FirmwareCommands::FirmwareCommands(SimDevice& device) : core_(std::make_shared<Core>(device))
{
    std::shared_ptr<Core> core = core_;
    device.set_frame_handler([core](SimDevice&, const Frame& frame) { core->handle(frame); });
}

FirmwareCommands::~FirmwareCommands()
{
    // Departures first: one under way plugs the device in and out from a thread of its own.
    core_->reflash.stop();
    // A frame being handled keeps the core alive through the handler's copy and ends on its own.
    core_->device.set_frame_handler({});
    core_->detached = true;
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
    Frame reply = firmware_answer(core_->model, core_->reflash, wire::cWireHeader::read(request.data()), request);
    core_->reflash.reply_sent();
    return reply;
}

} // namespace vz::sim
