/*
 * Waits on a frame queue for the reply to one request. A reply matches when its destination board
 * and resource equal the request's source and it carries the same maj_tID. Each wait builds a wake
 * rule around an AwaitedReply on its own stack, and ends_wait reads the request and minimum length
 * back through the rule's context pointer. The deadline is fixed once, so discarded records never
 * extend the wait. A transaction wait turns a time-out or an empty read into the disconnect error;
 * an echo wait returns 0 for both.
 */
#include "passthru/link/response_wait.h"

#include <limits>

#include "passthru/common/debug_log.h"
#include "passthru/common/errors.h"
#include "passthru/common/timing.h"
#include "passthru/protocol/wire_protocol.h"

namespace {

// The reply goes to the request's source and carries its maj_tID.
bool answers(const uint8_t* reply, const uint8_t* request)
{
    // Reads header fields of both buffers, so every caller checks that the reply reaches the
    // minimum length before calling this.
    return reply[wire::off_dest_board] == request[wire::off_src_board] &&
           reply[wire::off_dest_resource] == request[wire::off_src_resource] &&
           wire::get_u16(reply + wire::off_maj_tid) == wire::get_u16(request + wire::off_maj_tid);
}

void log_too_small(int32_t length)
{
    log_line(L"Buffer is hosed. nBytesResp=%d is too small for wire protocol", length);
}

struct AwaitedReply {
    const uint8_t* request;
    uint32_t min_length;
};

// Only the reply wakes the waiter, and a record too short to be one (it is logged, and an empty one
// ends the wait): other transactions' replies and the indications wait until it takes them.
bool ends_wait(const uint8_t* first, uint32_t length, const void* context)
{
    const auto& awaited = *static_cast<const AwaitedReply*>(context);
    // The length test comes first, so answers is never reached for a record too short to hold the
    // fields it reads.
    return length < awaited.min_length || answers(first, awaited.request);
}

WakeRule reply_rule(const AwaitedReply& awaited)
{
    // The rule keeps the address of `awaited`, so the AwaitedReply must stay alive for as long as
    // the rule is used; the waits keep both in their own frames.
    return WakeRule{.count = std::numeric_limits<uint32_t>::max(), .test = ends_wait, .context = &awaited};
}

} // namespace

uint32_t data_block_for_response(cVFrameFIFO& queue, uint8_t* destination, const uint8_t* request,
                                 uint32_t capacity)
{
    // Computed before the loop, so every retry after a discarded record still ends at the same
    // moment.
    const timespec deadline = queue_deadline_after_ms(timing().transaction_ms);
    const AwaitedReply awaited{request, response_min_length};
    const WakeRule rule = reply_rule(awaited);
    for (;;) {
        const int32_t r = queue.data_obtain(deadline, destination, capacity, rule);
        if (r == data_obtain_timed_out) {
            log_line(L"   data_block_for_response disconnect timed out");
            throw valdraErrorDisconnect(queue.owner);
        }
        // Compared signed, so a negative result never passes as a long reply.
        if (r >= static_cast<int32_t>(response_min_length)) {
            if (answers(destination, request))
                return static_cast<uint32_t>(r);
            // A record of another transaction was taken off the queue; wait again, against the
            // unchanged deadline.
            continue;
        }
        log_too_small(r);
        // Short records are logged and skipped; only a zero-length read ends the wait.
        if (r == 0) {
            log_line(L"   data_block_for_response disconnect - zero bytes");
            throw valdraErrorDisconnect(queue.owner);
        }
    }
}

uint32_t data_block_for_echo(cVFrameFIFO& queue, uint8_t* destination, const uint8_t* request,
                             uint32_t capacity)
{
    const timespec deadline = queue_deadline_after_ms(timing().echo_probe_ms);
    const AwaitedReply awaited{request, echo_min_length};
    const WakeRule rule = reply_rule(awaited);
    for (;;) {
        const int32_t r = queue.data_obtain(deadline, destination, capacity, rule);
        // A time-out and an empty read both give 0, so the caller cannot tell them apart.
        if (r == data_obtain_timed_out)
            return 0;
        if (r >= static_cast<int32_t>(echo_min_length)) {
            if (answers(destination, request))
                return static_cast<uint32_t>(r);
            continue;
        }
        log_too_small(r);
        if (r == 0)
            return 0;
    }
}
