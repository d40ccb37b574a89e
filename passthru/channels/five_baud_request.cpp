#include "passthru/channels/five_baud_request.h"

#include <algorithm>
#include <cstring>

#include "passthru/device/transaction.h"

namespace {

constexpr uint32_t off_count = wire::off_payload;
constexpr uint32_t off_bytes = wire::off_payload + 4;

} // namespace

cFiveBaudAnswer send_five_baud_init(cPassThruDevice& device, cValdraAddress at, uint8_t target_address,
                                    const char* wait_label, cReply& reply)
{
    const cCommand command{.destination = at, .command = wire::cIoctl, .wait_label = wait_label};
    const uint8_t target[] = {target_address};
    transact(device, command, {cWireWord(wire::ioctl_five_baud_init), target}, reply);
    cFiveBaudAnswer answer;
    answer.status = reply.retval();
    // A reply without the count saw nothing; a count beyond the reply's bytes claims bytes it lacks.
    if (reply.length >= off_bytes) {
        answer.count = std::min<uint32_t>(wire::get_u32(reply.bytes + off_count), reply.length - off_bytes);
        std::memcpy(answer.bytes, reply.bytes + off_bytes, std::min<uint32_t>(answer.count, sizeof answer.bytes));
    }
    return answer;
}

void require_five_baud_status(cPassThruDevice& device, const cReply& reply)
{
    const int32_t status = reply.retval();
    if (status != 0 && status != init_status_timeout && status != init_status_five_baud_failed)
        throw_firmware_error(device, reply);
}
