#include "passthru/device/transaction.h"

#include <algorithm>
#include <cstring>

#include "passthru/common/debug_log.h"
#include "passthru/common/device_names.h"
#include "passthru/common/errors.h"
#include "passthru/link/response_wait.h"

namespace {

using namespace wire;

// The sender's pending request lasts exactly as long as its transaction.
class PendingScope {
public:
    PendingScope(cPassThruDevice& device, uint16_t tid, const cPendingRequest* pending)
        : device_(device), tid_(tid), active_(pending != nullptr)
    {
        if (active_)
            device_.pending_begin(tid_, *pending);
    }
    PendingScope(const PendingScope&) = delete;
    PendingScope& operator=(const PendingScope&) = delete;
    ~PendingScope()
    {
        if (active_)
            device_.pending_end(tid_);
    }

private:
    cPassThruDevice& device_;
    const uint16_t tid_;
    const bool active_;
};

void write_wait_label(const cCommand& command, cReply& reply)
{
    std::memset(reply.bytes + off_payload, 0, reply.capacity - off_payload);
    if (command.wait_label != nullptr) {
        const size_t room = reply.capacity - off_payload - 1;
        std::memcpy(reply.bytes + off_payload, command.wait_label, std::min(std::strlen(command.wait_label), room));
    }
}

void prepare_reply(const cCommand& command, cReply& reply)
{
    reply.capacity = std::min<uint32_t>(command.reply_capacity, sizeof reply.bytes);
    reply.length = 0;
    std::memset(reply.bytes, 0, off_payload);
    write_wait_label(command, reply);
}

// Replies of other transactions that the wait discarded were read into the same buffer: a reply
// without payload must still quote the label, not a text they left behind.
void keep_wait_label(const cCommand& command, cReply& reply)
{
    if (reply.length <= off_payload)
        write_wait_label(command, reply);
}

// Lays the request into the link's send buffer behind the frame header, where `frame_send` expects
// it, so that its bytes are copied once. Returns the request's length.
uint32_t build_request(cPassThruDevice& device, const cCommand& command, cRequestBody body, uint8_t* request)
{
    size_t length = header_size;
    for (const auto& piece : body)
        length += piece.size();
    if (length > cFIFO::frame_payload_max)
        throw valdraError(&device) << wformat_of(L"Request %s of %d bytes does not fit the send buffer",
                                                 device_command_name(command.command), length);
    cWireHeader header;
    header.destination = command.destination;
    header.source = pc_address;
    header.command = command.command;
    header.maj_tid = device.take_transaction_id();
    header.min_tid = 0;
    header.write(request);
    uint8_t* at = request + header_size;
    for (const auto& piece : body) {
        if (!piece.empty())
            std::memcpy(at, piece.data(), piece.size());
        at += piece.size();
    }
    return static_cast<uint32_t>(length);
}

} // namespace

void transact(cPassThruDevice& device, const cCommand& command, cRequestBody body, cReply& reply,
              const cPendingRequest* pending)
{
    LockGuard one_sender(device.transaction_lock);
    uint8_t* request = device.link.send_buffer + slp_header_size;
    const uint32_t length = build_request(device, command, body, request);
    // The reply is matched against the header as it was sent.
    uint8_t sent[header_size];
    std::memcpy(sent, request, header_size);
    prepare_reply(command, reply);
    PendingScope scope(device, get_u16(sent + off_maj_tid), pending);
    frame_send(request, &device.link, length);
    reply.length = data_block_for_response(device.respFifo, reply.bytes, sent, reply.capacity);
    keep_wait_label(command, reply);
}

uint32_t transact_echo(cPassThruDevice& device, const cCommand& command, cReply& reply)
{
    LockGuard one_sender(device.transaction_lock);
    uint8_t* request = device.link.send_buffer + slp_header_size;
    const uint32_t length = build_request(device, command, {}, request);
    uint8_t sent[header_size];
    std::memcpy(sent, request, header_size);
    prepare_reply(command, reply);
    frame_send(request, &device.link, length);
    reply.length = data_block_for_echo(device.respFifo, reply.bytes, sent, reply.capacity);
    return reply.length;
}

void throw_firmware_error(cPassThruDevice& device, const cReply& reply)
{
    // A reply that carries a text is read only as far as it reaches; one without leaves the label.
    const uint32_t bound = reply.length > off_payload ? reply.length : reply.capacity;
    throw valdraError(reply.bytes, bound, &device);
}

void require_success(cPassThruDevice& device, const cReply& reply)
{
    if (reply.retval() != eSuccess)
        throw_firmware_error(device, reply);
}

void require_reply_length(cPassThruDevice& device, const cCommand& command, const cReply& reply, uint32_t needed)
{
    if (reply.length < needed)
        throw valdraError(&device) << wformat_of(L"Reply %s too short: %d bytes, %d expected",
                                                 device_command_name(command.command | reply_bit), reply.length,
                                                 needed);
}

uint32_t reply_u32(cPassThruDevice& device, const cCommand& command, const cReply& reply, uint32_t offset)
{
    require_reply_length(device, command, reply, offset + 4);
    return get_u32(reply.bytes + offset);
}
