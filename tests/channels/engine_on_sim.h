// A normal channel of the library on a simulated device whose transmit answers a test chooses: the
// device answers each cOutboundData frame through the test's `on_outbound` and every other request
// as its firmware does (scripts included). For the tests of the channel engine.
#pragma once
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "passthru/channels/channel_config.h"
#include "passthru/channels/channel_normal.h"
#include "passthru/common/errors.h"
#include "sim/device_frames.h"
#include "support/caught_error.h"
#include "support/device_on_sim.h"

namespace channel_test {

using namespace device_test;
using vz::sim::ScriptedReply;

constexpr cValdraAddress can_address{1, 5};
constexpr cValdraAddress kline_address{1, 3};

using vz::test::Caught;
// The channel tests' short name for running a call and keeping what it raised.
inline constexpr auto& run = vz::test::caught;

struct ChannelOptions {
    uint32_t protocol = CAN;
    cValdraAddress address = can_address;
    cPinPair pins{6, 14};
    uint32_t rx_mask = 0xC0000100;
    uint32_t filter_mask = CAN_29BIT_ID;
};

// A protocol class with nothing of its own: the normal channel's bodies, the common message check.
class PlainChannel final : public cPassThruChannelNormal {
public:
    PlainChannel(cPassThruDevice* owner, uint32_t id, const ChannelOptions& options)
        : cPassThruChannel(owner, id, 0, 500000, options.pins),
          cPassThruChannelNormal(options.protocol, options.address), rx_mask_(options.rx_mask),
          filter_mask_(options.filter_mask),
          spec_{.min_size = 1, .max_size = PASSTHRU_MSG_DATA_SIZE, .protocol_id = options.protocol}
    {
    }
    // A pin-selectable channel: no address, no pins yet.
    PlainChannel(cPassThruDevice* owner, uint32_t id, uint32_t protocol)
        : cPassThruChannel(owner, id, 0, 500000), cPassThruChannelNormal(protocol),
          spec_{.min_size = 1, .max_size = PASSTHRU_MSG_DATA_SIZE, .protocol_id = protocol}
    {
    }

    void validate_msg_filter(const PASSTHRU_MSG&, const PASSTHRU_MSG&) override {}
    void valdra_validate_pmsg_for_write(const cMsgRef& message) override { validate_pmsg(*this, spec_, message); }
    void valdra_validate_pmsg_for_periodic(const PASSTHRU_MSG& message) override
    {
        validate_pmsg(*this, spec_, message);
    }
    void valdra_validate_pmsgsetup_for_repeat(const REPEAT_MSG_SETUP&) override {}
    uint32_t rx_status_mask() const override { return rx_mask_; }
    uint32_t filter_txflags_mask() const override { return filter_mask_; }

private:
    uint32_t rx_mask_ = 0;
    uint32_t filter_mask_ = 0;
    cMsgSpec spec_;
};

// The oldest message of the channel's receive queue, without waiting.
inline std::optional<PASSTHRU_MSG> take_one(cPassThruChannel& channel)
{
    PASSTHRU_MSG message{};
    if (channel.messageBuf.data_obtain(&message, 1, 0) == 0)
        return std::nullopt;
    return message;
}

inline PASSTHRU_MSG message_of(uint32_t protocol, std::vector<uint8_t> data, uint32_t tx_flags = 0)
{
    PASSTHRU_MSG message{};
    message.ProtocolID = protocol;
    message.TxFlags = tx_flags;
    message.DataSize = static_cast<uint32_t>(data.size());
    std::copy(data.begin(), data.end(), message.Data);
    return message;
}

// The device's answer to an outbound frame (its header mirrored) with `status` and `min_tid`.
inline Frame answer_to(const Frame& request, int32_t status, uint16_t min_tid = 0)
{
    Frame frame = vz::sim::reply_frame(wire::cWireHeader::read(request.data()), status);
    wire::put_u16(frame.data() + wire::off_min_tid, min_tid);
    return frame;
}

// A transmit report of the device for (tid, index) from `source`.
inline Frame report(cValdraAddress source, int32_t code, uint16_t tid, uint16_t index, uint32_t time_stamp = 0)
{
    Frame frame = vz::sim::indication_frame(source, code, time_stamp, index);
    wire::put_u16(frame.data() + wire::off_maj_tid, tid);
    return frame;
}

inline uint16_t index_of(const Frame& frame)
{
    return wire::get_u16(frame.data() + wire::off_min_tid);
}

class EngineOnSim : public DeviceOnSim {
public:
    // Runs on the device's thread for each cOutboundData frame; returns the frames the device sends.
    using OutboundPolicy = std::function<std::vector<Frame>(const Frame& request)>;

    void SetUp() override
    {
        DeviceOnSim::SetUp();
        model().set_device_open(true);
        sim.set_frame_handler([this](vz::sim::SimDevice& device, const Frame& frame) { answer(device, frame); });
        take_requests();
    }
    void TearDown() override
    {
        // Waits for a call of the handler under way, which uses this fixture.
        sim.set_frame_handler({});
        DeviceOnSim::TearDown();
    }

    void set_outbound(OutboundPolicy policy)
    {
        std::lock_guard<std::mutex> guard(policy_mutex_);
        policy_ = std::move(policy);
    }

    // The cOutboundData frames among the requests since the last `take_requests`.
    std::vector<Frame> outbound_requests()
    {
        std::vector<Frame> out;
        for (const Frame& f : sim.frames_received())
            if (command_of(f) == wire::cOutboundData)
                out.push_back(f);
        return out;
    }

    // Every write answered at once and reported transmitted, message by message.
    static std::vector<Frame> queue_and_send(const Frame& request)
    {
        const wire::cWireHeader header = wire::cWireHeader::read(request.data());
        std::vector<Frame> out;
        if (header.min_tid == 1)
            out.push_back(answer_to(request, wire::eMsgQueued, 1));
        out.push_back(report(header.destination, wire::iMsgTxDone, header.maj_tid, header.min_tid, 1000));
        return out;
    }

private:
    void answer(vz::sim::SimDevice& device, const Frame& request)
    {
        if (request.size() < wire::header_size)
            return;
        const uint16_t command = command_of(request);
        if (command == wire::cOutboundData) {
            OutboundPolicy policy;
            {
                std::lock_guard<std::mutex> guard(policy_mutex_);
                policy = policy_;
            }
            if (policy)
                for (const Frame& f : policy(request))
                    device.send_frame(f);
            return;
        }
        const std::optional<ScriptedReply> scripted = script().take(command);
        Frame reply;
        if (scripted && scripted->status) {
            reply = vz::sim::reply_frame(wire::cWireHeader::read(request.data()), *scripted->status);
            if (!scripted->text.empty()) {
                reply.insert(reply.end(), scripted->text.begin(), scripted->text.end());
                reply.push_back(0);
            }
        } else {
            reply = firmware->answer(request);
        }
        if (scripted) {
            if (scripted->length)
                reply.resize(*scripted->length, 0);
            for (const auto& [offset, value] : scripted->bytes)
                if (offset < reply.size())
                    reply[offset] = value;
            if (scripted->silent)
                return;
        }
        if (!reply.empty())
            device.send_frame(reply);
    }

    std::mutex policy_mutex_;
    OutboundPolicy policy_;
};

// A table reply of status 0 carrying `hdev` at byte 20.
inline ScriptedReply table_reply(uint32_t hdev)
{
    ScriptedReply reply;
    reply.status = wire::eSuccess;
    reply.length = 24;
    for (size_t i = 0; i < 4; ++i)
        reply.bytes.emplace_back(20 + i, static_cast<uint8_t>(hdev >> (8 * i)));
    return reply;
}

inline ScriptedReply with_status(int32_t status, std::string text = {})
{
    ScriptedReply reply;
    reply.status = status;
    reply.text = std::move(text);
    return reply;
}

} // namespace channel_test
