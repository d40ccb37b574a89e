#include "passthru/link/device_link.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "passthru/common/debug_log.h"
#include "passthru/common/errors.h"
#include "passthru/common/text.h"
#include "passthru/common/thread_library.h"
#include "passthru/link/link_kind.h"
#include "passthru/protocol/outbound_data.h"

namespace {

// The link whose reader thread this is; null on every other thread.
thread_local cFIFO* reader_link = nullptr;

// The reader thread found the break: the owner marks the device broken without waiting for it.
void break_connection(cFIFO* link)
{
    try {
        link->owner.connection_broken();
    } catch (...) {
        log_line(L"upstream_main could not mark the connection broken");
    }
}

// The send buffer's room a message's frame takes. Its DataSize is the caller's word: checked against
// the message's array first, and summed where it cannot wrap.
uint64_t frame_room(cFIFO* link, const cMsgRef& message, int index)
{
    if (message.DataSize > PASSTHRU_MSG_DATA_SIZE)
        throw j2534Error(link->device, ERR_INVALID_MSG)
            << wformat_of(L"Message %d has DataSize %ld, more than its %d data bytes", index, message.DataSize,
                          PASSTHRU_MSG_DATA_SIZE);
    return static_cast<uint64_t>(message.DataSize) + slp_header_size + wire::outbound_head_size;
}

// So every message the check lets through fits an empty buffer: a sender that sends again until all
// are packed never waits for room that cannot come.
static_assert(PASSTHRU_MSG_DATA_SIZE + slp_header_size + wire::outbound_head_size <= cFIFO::send_buffer_size);

// Writes the outbound-data frame of the first `size` data bytes of a message; returns its length.
size_t outbound_frame_write(uint8_t* frame, const cMsgRef& message, uint32_t size, cValdraAddress address, uint16_t tid,
                            uint16_t index, uint32_t timeout)
{
    return wire::outbound_write(frame, {.destination = address,
                                        .tid = tid,
                                        .index = index,
                                        .tx_flags = message.TxFlags,
                                        .timeout = timeout,
                                        .extra_data_index = static_cast<uint16_t>(message.ExtraDataIndex),
                                        .data = message.Data,
                                        .data_size = static_cast<uint16_t>(size)});
}

// `address_of` names the device address of each message.
template <class AddressOf>
int pack_and_send(cFIFO* link, cMsgView messages, uint16_t tid, uint32_t remaining, uint32_t timeout,
                  AddressOf address_of)
{
    if (!link->running.load())
        return -1;
    uint32_t used = 0;
    int packed = 0;
    while (remaining > 0) {
        const cMsgRef message = messages[static_cast<uint32_t>(packed)];
        if (cFIFO::send_buffer_size - used < frame_room(link, message, packed))
            break;
        uint8_t* at = link->send_buffer + used;
        const auto length = static_cast<uint32_t>(outbound_frame_write(
            at + slp_header_size, message, message.DataSize, address_of(message), tid,
            static_cast<uint16_t>(remaining), timeout));
        slp_header_write(at, length);
        link->slp.count_sent(length + slp_header_size);
        used += length + slp_header_size;
        --remaining;
        ++packed;
    }
    link->stream().write(link->send_buffer, used);
    return packed;
}

} // namespace

cFIFO::cFIFO(cPassThruDevice* owner_device, cLinkOwner& link_owner)
    : device(owner_device), owner(link_owner), slp(this), usb(this), bt_socket(this), bt_com(this),
      stream_(stream_of_kind(link_owner.link_type()))
{
}

cFIFO::~cFIFO()
{
    stop();
    join();
}

void cFIFO::start(const std::wstring& instance_id)
{
    if (running.load() || reader_link == this)
        throw valdraError(device) << L"The device link is already running";
    // A reader of an earlier start that was stopped but not yet joined ends first.
    join();
    stream_.initialize(instance_id);
    running.store(1);
    const int rc = pthreads().create(&reader, nullptr, upstream_main, this);
    if (rc != 0) {
        stop();
        throw valdraError(device) << wformat_of(L"Failed to start the reader thread, error %d", rc);
    }
    reader_joinable.store(true);
}

cLinkStream& cFIFO::stream_of_kind(uint32_t link_kind)
{
    switch (link_kind) {
    case link_kind_usb:
        return usb;
    case link_kind_bluetooth_socket:
        return bt_socket;
    default:
        return bt_com;
    }
}

void cFIFO::stop()
{
    if (!running.exchange(0))
        return;
    stream().close();
}

void cFIFO::join()
{
    if (reader_link == this)
        return;
    // A second caller waits here until the first has seen the reader end.
    std::lock_guard<std::mutex> one_joiner(join_lock_);
    if (reader_joinable.load()) {
        pthreads().join(reader, nullptr);
        reader_joinable.store(false);
    }
}

void cFIFO::dump_stats(std::wostream& out)
{
    const bool is_running = running.load() != 0;
    out << wfmt(L"  cFIFO is %s\n", is_running ? L"running" : L"not running");
    if (!is_running)
        return;
    slp.dump_stats(out);
    stream().dump_stats(out);
}

int frame_send(const uint8_t* payload, cFIFO* link, uint32_t length)
{
    if (!link->running.load())
        return 0;
    if (length > cFIFO::frame_payload_max)
        throw valdraError(link->device)
            << wformat_of(L"Frame of %d bytes does not fit the send buffer", length);
    const uint32_t whole = length + slp_header_size;
    slp_header_write(link->send_buffer, length);
    std::memmove(link->send_buffer + slp_header_size, payload, length);
    link->slp.count_sent(whole);
    const int32_t written = link->stream().write(link->send_buffer, whole);
    if (written == static_cast<int32_t>(whole))
        return written;
    log_line(L"   frame_send disconnect");
    if (link->running.load())
        throw valdraErrorDisconnect(link->device);
    return 0;
}

int outbound_send(cFIFO* link, const cMsgRef& message, cValdraAddress address, uint16_t tid, uint16_t index,
                  uint32_t timeout)
{
    uint8_t* frame = link->send_buffer + slp_header_size;
    const uint32_t size = std::min<uint32_t>(message.DataSize, PASSTHRU_MSG_DATA_SIZE);
    const size_t length = outbound_frame_write(frame, message, size, address, tid, index, timeout);
    return frame_send(frame, link, static_cast<uint32_t>(length));
}

int msgs_send(cMsgView messages, cFIFO* link, cValdraAddress address, uint16_t tid, uint32_t remaining,
              uint32_t timeout)
{
    return pack_and_send(link, messages, tid, remaining, timeout, [&](const cMsgRef&) { return address; });
}

int msgs_send_by_protocol(cMsgView messages, cFIFO* link, uint32_t protocol_a, cValdraAddress address_a,
                          uint32_t protocol_b, cValdraAddress address_b, uint16_t tid, uint32_t remaining,
                          uint32_t timeout)
{
    (void)protocol_a;  // the caller passes only messages of its two protocols
    return pack_and_send(link, messages, tid, remaining, timeout, [&](const cMsgRef& message) {
        return message.ProtocolID == protocol_b ? address_b : address_a;
    });
}

void* upstream_main(void* argument)
{
    auto* link = static_cast<cFIFO*>(argument);
    reader_link = link;
    uint8_t buffer[stream_read_size];
    try {
        while (link->running.load()) {
            const int32_t n = link->stream().read(buffer);
            if (n < 0) {
                if (!link->running.load() || link->departure_expected.load())
                    break;
                log_line(L"   upstream_main disconnect");
                throw valdraErrorDisconnect(link->device);
            }
            if (n > 0)
                link->slp.receive(buffer, static_cast<uint32_t>(n));
        }
    } catch (const valdraErrorBase& e) {
        // Whatever the error, nobody reads the device any more: it counts as lost.
        if (e.disconnect)
            log_line(L"upstream_main exiting due to disconnect: '%s'", std::wstring(e.text));
        else
            log_line(L"upstream_main exiting with exception: '%s'", to_wide(e.what()));
        break_connection(link);
    } catch (const std::exception& e) {
        log_line(L"upstream_main exiting with exception: '%s'", to_wide(e.what()));
        break_connection(link);
    } catch (...) {
        log_line(L"upstream_main exiting with exception: '%s'", std::wstring(L"unknown"));
        break_connection(link);
    }
    reader_link = nullptr;
    return nullptr;
}
