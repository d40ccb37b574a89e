/*
 * Sends one five-baud initialisation as a cIoctl transaction and reads back what the device saw on
 * the line. send_five_baud_init returns the status and the seen bytes without judging them.
 * require_five_baud_status then decides which statuses are errors.
 */
#include "passthru/channels/five_baud_request.h"

#include <algorithm>
#include <cstring>

#include "passthru/device/transaction.h"
#include "passthru/protocol/ioctl_bodies.h"
#include "passthru/protocol/wire_protocol.h"

cFiveBaudAnswer send_five_baud_init(cPassThruDevice& device, cValdraAddress at, uint8_t target_address,
                                    const char* wait_label, cReply& reply)
{
    const cCommand command{.destination = at, .command = wire::cIoctl, .wait_label = wait_label};
    transact(device, command, {cWireBody(wire::cFiveBaudInitRequest{.target_address = target_address})}, reply);
    cFiveBaudAnswer answer;
    // The status is taken whether or not the reply carries bytes.
    answer.status = reply.retval();
    // A reply without the count saw nothing.
    wire::cFiveBaudInitReply seen;
    if (wire::cFiveBaudInitReply::read(reply_payload(reply), seen)) {
        answer.count = static_cast<uint32_t>(seen.seen.size());
        // At most sizeof bytes are copied, while count keeps the number the reply reported.
        std::memcpy(answer.bytes, seen.seen.data(), std::min<size_t>(answer.count, sizeof answer.bytes));
    }
    return answer;
}

void require_five_baud_status(cPassThruDevice& device, const cReply& reply)
{
    const int32_t status = reply.retval();
    // Zero, eInitTimeout and eFiveBaudInitFailed come back to the caller. Any other status raises
    // the firmware's error.
    if (status != 0 && status != wire::eInitTimeout && status != wire::eFiveBaudInitFailed)
        throw_firmware_error(device, reply);
}
