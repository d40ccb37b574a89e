#include "passthru/device/dispatcher.h"

#include <iomanip>
#include <sstream>

#include "passthru/common/debug_log.h"
#include "passthru/common/device_names.h"
#include "passthru/common/record_texts.h"
#include "passthru/device/channel_base.h"
#include "passthru/device/device.h"
#include "passthru/protocol/inbound_data.h"
#include "passthru/protocol/table_bodies.h"
#include "passthru/protocol/wire_protocol.h"

namespace {

using namespace wire;

// The smallest frames that carry what the dispatcher or the handlers read.
constexpr uint32_t inbound_data_min_length = header_size + inbound_head_size;
constexpr uint32_t indication_min_length = 20;                  // code and time stamp

// Replies that go to the response queue untouched.
constexpr uint16_t plain_replies[] = {
    cRespGeneral,
    cOpenDevice | reply_bit,
    cCloseDevice | reply_bit,
    cOpenChannel | reply_bit,
    cCloseChannel | reply_bit,
    cSetValue | reply_bit,
    cGetValue | reply_bit,
    cTableRemoveEntry | reply_bit,
    cTableClear | reply_bit,
    cSetPin | reply_bit,
    cGetString | reply_bit,
    cSetData | reply_bit,
    cGetData | reply_bit,
    cEchoPacket | reply_bit,
    cResetBoard | reply_bit,
    cJumpToFirmware | reply_bit,
    cGetBoardInfo | reply_bit,
    cReflashBoard | reply_bit,
    cWriteSerialNumber | reply_bit,
    cUnprotectBootloader | reply_bit,
    cUpdateBTModule | reply_bit,
    0x8118,
};

bool is_plain_reply(uint16_t command)
{
    for (uint16_t reply : plain_replies) {
        if (reply == command)
            return true;
    }
    return false;
}

int32_t status_of(const uint8_t* frame)
{
    return static_cast<int32_t>(get_u32(frame + off_retval));
}

// The dispatcher's hold on one channel, released however the handler ends.
class ChannelDispatch {
public:
    ChannelDispatch(cPassThruDevice& device, cValdraAddress source)
        : device_(device), channel_(device.dispatch_begin(source))
    {
    }
    ChannelDispatch(const ChannelDispatch&) = delete;
    ChannelDispatch& operator=(const ChannelDispatch&) = delete;
    ~ChannelDispatch()
    {
        if (channel_ != nullptr)
            device_.dispatch_end();
    }
    cPassThruChannel* channel() const { return channel_; }

private:
    cPassThruDevice& device_;
    cPassThruChannel* const channel_;
};

void queue_reply(cPassThruDevice& device, const uint8_t* frame, uint32_t length)
{
    device.respFifo.data_push(length, frame);
}

// A report never takes the room that the answer of a pending transaction needs.
void queue_report(cPassThruDevice& device, const uint8_t* frame, uint32_t length)
{
    device.respFifo.report_push(length, frame);
}

void unknown_source(const uint8_t* frame, uint32_t length)
{
    dump_unhandled_frame(L"Unknown source address", frame, length);
}

void too_short(const uint8_t* frame, uint32_t length)
{
    dump_unhandled_frame(L"Frame too short", frame, length);
}

void inbound_data(cPassThruDevice& device, const cWireHeader& header, const uint8_t* frame, uint32_t length)
{
    if (length < inbound_data_min_length)
        return too_short(frame, length);
    ChannelDispatch dispatch(device, header.source);
    if (dispatch.channel() == nullptr)
        return unknown_source(frame, length);
    if (dispatch.channel()->closing.load() != 0)
        return;
    dispatch.channel()->handle_inbound_data_from(header.source, frame + header_size, length - header_size);
}

void indication(cPassThruDevice& device, const cWireHeader& header, const uint8_t* frame, uint32_t length)
{
    if (length < indication_min_length)
        return too_short(frame, length);
    ChannelDispatch dispatch(device, header.source);
    cPassThruChannel* channel = dispatch.channel();
    if (channel == nullptr)
        return unknown_source(frame, length);
    const int32_t code = status_of(frame);
    // A channel being closed handles nothing more; a writer still waiting gets its reports.
    const auto handle = [&] {
        if (channel->closing.load() == 0)
            channel->handle_indication(frame, length);
    };
    // Only a write waits for indications, and only for transmit reports: every other one is the
    // channel's alone, and queued it would wait there for a caller that never comes.
    if (!is_transmit_report(code))
        return handle();
    // A write waits for the report of its last message and for a failure. After the device's queue
    // was full, the resend waits for any report of the channel, which answers that request.
    const bool asked_for = channel->tx_queue_full.exchange(0) != 0;
    const bool queue = asked_for || code != iMsgTxDone || header.min_tid == 1;
    // The channel handles a transmit report first, so a writer woken by it finds its confirmation and
    // loopback echo already in the receive queue.
    try {
        handle();
    } catch (...) {
        if (queue)
            queue_report(device, frame, length);
        throw;
    }
    if (queue)
        queue_report(device, frame, length);
}

void outbound_data_reply(cPassThruDevice& device, const cWireHeader& header, const uint8_t* frame,
                         uint32_t length)
{
    if (length >= response_header_size && status_of(frame) == eMsgDiscardedQueueFull) {
        ChannelDispatch dispatch(device, header.source);
        if (dispatch.channel() == nullptr)
            return unknown_source(frame, length);
        dispatch.channel()->tx_queue_full.store(1);
    }
    queue_reply(device, frame, length);
}

void table_add_reply(cPassThruDevice& device, const cWireHeader& header, const uint8_t* frame, uint32_t length)
{
    cPassThruDevice::cPendingEntry pending;
    // The pending addition ends with its reply whatever the status, so a later reply that reuses the
    // transaction id cannot complete it.
    if (length >= response_header_size &&
        device.pending_claim(header.maj_tid, (1u << pending_periodic) | (1u << pending_repeat), pending) &&
        status_of(frame) == eSuccess) {
        cTableAddReply added;
        if (!cTableAddReply::read({frame + off_payload, length - off_payload}, added)) {
            too_short(frame, length);
            return queue_reply(device, frame, length);
        }
        ChannelDispatch dispatch(device, header.source);
        if (dispatch.channel() == nullptr)
            return unknown_source(frame, length);
        const uint32_t hdev = added.hdev;
        if (pending.kind == pending_periodic)
            dispatch.channel()->valdra_add_to_periodic_list(pending.message, hdev, pending.id);
        else
            dispatch.channel()->valdra_add_to_repeatmsg_list(pending.repeat, hdev, pending.id);
    }
    queue_reply(device, frame, length);
}

void ioctl_reply(cPassThruDevice& device, const cWireHeader& header, const uint8_t* frame, uint32_t length)
{
    cPassThruDevice::cPendingEntry pending;
    if (length >= response_header_size && device.pending_claim(header.maj_tid, 1u << pending_rx_clear, pending) &&
        status_of(frame) == eSuccess) {
        ChannelDispatch dispatch(device, header.source);
        if (dispatch.channel() == nullptr)
            return unknown_source(frame, length);
        dispatch.channel()->messageBuf.clear();
    }
    queue_reply(device, frame, length);
}

void write_frame_address(std::wostream& out, const wchar_t* label, const uint8_t* at)
{
    out << label;
    write_board_address(out, at[0]);
    out << L" r=$" << std::setw(2) << static_cast<unsigned>(at[1]) << L'\n';
}

} // namespace

void dispatch_inbound_frame(const uint8_t* frame, uint32_t length, cPassThruDevice& device)
{
    if (frame == nullptr || length < header_size)
        return too_short(frame, length);
    const cWireHeader header = cWireHeader::read(frame);
    switch (header.command) {
    case cInboundData:
        return inbound_data(device, header, frame, length);
    case cIndication:
        return indication(device, header, frame, length);
    case cOutboundData | reply_bit:
        return outbound_data_reply(device, header, frame, length);
    case cTableAddEntry | reply_bit:
        return table_add_reply(device, header, frame, length);
    case cIoctl | reply_bit:
        return ioctl_reply(device, header, frame, length);
    default:
        break;
    }
    if (!is_plain_reply(header.command))
        return dump_unhandled_frame(L"Unhandled command", frame, length);
    // A reply too short for its layout is still queued: the waiting transaction logs and skips it.
    queue_reply(device, frame, length);
}

void dump_unhandled_frame(const wchar_t* reason, const uint8_t* frame, uint32_t length)
{
    if (!debug_log_on())
        return;
    std::wostringstream out;
    out << std::hex << std::setfill(L'0');
    out << L"!! ERROR UNHANDLED FRAME: " << reason << L'\n';
    if (frame != nullptr && length >= header_size) {
        const cWireHeader header = cWireHeader::read(frame);
        write_frame_address(out, L"   source:  b=", frame + off_src_board);
        write_frame_address(out, L"   dest:    b=", frame + off_dest_board);
        out << L"   command: " << header.command << L':' << device_command_name(header.command) << L'\n';
        out << L"   maj_tID: $" << std::setw(4) << header.maj_tid << L'\n';
        out << L"   min_tID: $" << std::setw(4) << header.min_tid << L'\n';
    }
    if (frame != nullptr && length >= off_retval + 4) {
        out << L"   retval:  ";
        write_device_retval(out, status_of(frame));
        out << L'\n';
    }
    log_text(out.str() + hex_dump_text(frame, frame ? length : 0, frame ? length : 0));
}

void dump_device_state(std::wostream& out, cPassThruDevice& device)
{
    out << L"----\n";
    out << wfmt(L"Device: %s\n", device.name);
    out << wfmt(L"  DeviceState %s\n", ConnectionState{device.state.state.load()});
    out << L"  Response FIFO has:\n";
    device.respFifo.dump_stats(out);
    device.link.dump_stats(out);
    LockGuard guard(device.channels);
    for (auto& entry : device.channels)
        entry.second->dump(out);
}
