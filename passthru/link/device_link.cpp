#include "passthru/link/device_link.h"

#include <cstring>
#include <exception>

#include "passthru/common/debug_log.h"
#include "passthru/common/errors.h"
#include "passthru/common/text.h"
#include "passthru/common/thread_library.h"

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
uint64_t frame_room(cFIFO* link, const PASSTHRU_MSG& message, int index)
{
    if (message.DataSize > PASSTHRU_MSG_DATA_SIZE)
        throw j2534Error(link->device, ERR_INVALID_MSG)
            << wformat_of(L"Message %d has DataSize %ld, more than its %d data bytes", index, message.DataSize,
                          PASSTHRU_MSG_DATA_SIZE);
    return static_cast<uint64_t>(message.DataSize) + cOutboundDataHeader::size;
}

// So every message the check lets through fits an empty buffer: a sender that sends again until all
// are packed never waits for room that cannot come.
static_assert(PASSTHRU_MSG_DATA_SIZE + cOutboundDataHeader::size <= cFIFO::send_buffer_size);

template <class Build>
int pack_and_send(cFIFO* link, const PASSTHRU_MSG* messages, uint32_t remaining, Build build)
{
    if (!link->running.load())
        return -1;
    uint32_t used = 0;
    int packed = 0;
    while (remaining > 0) {
        if (cFIFO::send_buffer_size - used < frame_room(link, messages[packed], packed))
            break;
        used += build(link->send_buffer + used, packed, remaining);
        --remaining;
        ++packed;
    }
    link->on_current_stream([&](auto& stream) { return stream.write(link->send_buffer, used); });
    return packed;
}

} // namespace

cFIFO::cFIFO(cPassThruDevice* owner_device, cLinkOwner& link_owner)
    : device(owner_device), owner(link_owner), slp(this), usb(this), bt_socket(this), bt_com(this)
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
    on_current_stream([&](auto& stream) { stream.initialize(instance_id); });
    running.store(1);
    const int rc = pthreads().create(&reader, nullptr, upstream_main, this);
    if (rc != 0) {
        stop();
        throw valdraError(device) << wformat_of(L"Failed to start the reader thread, error %d", rc);
    }
    reader_joinable.store(true);
}

void cFIFO::stop()
{
    if (!running.exchange(0))
        return;
    on_current_stream([](auto& stream) { stream.close(); });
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
    on_current_stream([&](auto& stream) { stream.dump_stats(out); });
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
    const int32_t written =
        link->on_current_stream([&](auto& stream) { return stream.write(link->send_buffer, whole); });
    if (written == static_cast<int32_t>(whole))
        return written;
    log_line(L"   frame_send disconnect");
    if (link->running.load())
        throw valdraErrorDisconnect(link->device);
    return 0;
}

int msgs_send(const PASSTHRU_MSG* messages, cFIFO* link, cValdraAddress address, uint16_t tid,
              uint32_t remaining, uint32_t timeout)
{
    struct {
        const PASSTHRU_MSG* messages;
        cFIFO* link;
        cValdraAddress address;
        uint16_t tid;
        uint32_t timeout;
        uint32_t operator()(uint8_t* at, int i, uint32_t left) const
        {
            return link->slp.outbound_frame_build(at, messages[i], address, tid, left, timeout);
        }
    } build{messages, link, address, tid, timeout};
    return pack_and_send(link, messages, remaining, build);
}

int msgs_send_by_protocol(const PASSTHRU_MSG* messages, cFIFO* link, uint32_t protocol_a,
                          cValdraAddress address_a, uint32_t protocol_b, cValdraAddress address_b,
                          uint16_t tid, uint32_t remaining, uint32_t timeout)
{
    struct {
        const PASSTHRU_MSG* messages;
        cFIFO* link;
        uint32_t protocol_a;
        cValdraAddress address_a;
        uint32_t protocol_b;
        cValdraAddress address_b;
        uint16_t tid;
        uint32_t timeout;
        uint32_t operator()(uint8_t* at, int i, uint32_t left) const
        {
            return link->slp.outbound_frame_build_by_protocol(at, messages[i], protocol_a, address_a, protocol_b,
                                                              address_b, tid, left, timeout);
        }
    } build{messages, link, protocol_a, address_a, protocol_b, address_b, tid, timeout};
    return pack_and_send(link, messages, remaining, build);
}

void* upstream_main(void* argument)
{
    auto* link = static_cast<cFIFO*>(argument);
    reader_link = link;
    uint8_t buffer[stream_read_size];
    try {
        while (link->running.load()) {
            const int32_t n = link->on_current_stream([&](auto& stream) { return stream.read(buffer); });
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
