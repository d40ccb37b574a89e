/*
 * Builds and sends the device commands behind the filter, periodic and repeat tables, the repeat
 * query and the two queue clears. Each public function first checks every DataSize it will send,
 * so an entry that is too long raises before any transaction starts. It then packs a wire body and
 * hands it to `transact` at the given address; `require_success` raises on a refused status.
 * Additions then read the entry's handle with `reply_body<cTableAddReply>`. Periodic, repeat and
 * RX-clear commands also pass a `cPendingRequest` that lives on the stack for the call only,
 * pointing at the caller's message or setup.
 */
#include "passthru/channels/table_commands.h"

#include <span>

#include "passthru/common/errors.h"
#include "passthru/common/format.h"
#include "passthru/device/transaction.h"
#include "passthru/protocol/ioctl_bodies.h"
#include "passthru/protocol/table_bodies.h"

namespace {

using namespace wire;

// The byte that carries a DataSize in a table request; the protocol classes keep entries far below
// its limit, so a larger one is a caller's error, never a silently cut entry.
constexpr uint32_t size_byte_max = 0xFF;

// Returns the DataSize as the request's one size byte, or raises naming the size: 12 gives 12,
// while 256 raises instead of wrapping to 0.
uint8_t size_byte(cPassThruDevice& device, uint32_t size)
{
    if (size > size_byte_max)
        throw valdraError(&device) << wformat_of(L"Table entry of %d data bytes is too long", size);
    return static_cast<uint8_t>(size);
}

// Room for the largest addition the size bytes let through: a repeated message with its pattern
// and mask.
using cTableEntryBytes = cWireBodyBuffer<cRepeatAddRequest::head_size + 3 * size_byte_max>;

// Capping at PASSTHRU_MSG_DATA_SIZE keeps a DataSize larger than the array from reading past
// `Data`.
std::span<const uint8_t> data_of(const PASSTHRU_MSG& message)
{
    return {message.Data, std::min<uint32_t>(message.DataSize, PASSTHRU_MSG_DATA_SIZE)};
}

// One table command whose reply carries nothing but its status.
void send_plain(cPassThruDevice& device, const cCommand& command, cRequestBody body,
                const cPendingRequest* pending = nullptr)
{
    cReply reply;
    transact(device, command, body, reply, pending);
    require_success(device, reply);
}

// A table addition: accepted only with the entry's handle, which every later command on the entry
// needs; a reply that stops short of it is an error, never an entry the library cannot name.
uint32_t send_table_add(cPassThruDevice& device, const cCommand& command, cRequestBody body,
                        const cPendingRequest* pending = nullptr)
{
    cReply reply;
    transact(device, command, body, reply, pending);
    require_success(device, reply);
    return reply_body<cTableAddReply>(device, command, reply).hdev;
}

// Removal and clear differ by table only, so filter, periodic and repeat tables share these two
// helpers and pass their own wait text.
void send_table_remove(cPassThruDevice& device, cValdraAddress at, uint32_t table, uint32_t hdev, const char* label)
{
    send_plain(device, cCommand{.destination = at, .command = cTableRemoveEntry, .wait_label = label},
               {cWireBody(cTableRemoveRequest{.table = table, .hdev = hdev})});
}

void send_table_clear(cPassThruDevice& device, cValdraAddress at, uint32_t table, const char* label)
{
    send_plain(device, cCommand{.destination = at, .command = cTableClear, .wait_label = label},
               {cWireBody(cTableRequest{.table = table})});
}

void send_ioctl(cPassThruDevice& device, cValdraAddress at, uint32_t subcommand, const char* label,
                const cPendingRequest* pending = nullptr)
{
    send_plain(device, cCommand{.destination = at, .command = cIoctl, .wait_label = label},
               {cWireBody(cIoctlRequest{.subcommand = subcommand})}, pending);
}

} // namespace

uint32_t send_filter_add(cPassThruDevice& device, cValdraAddress at, uint32_t table, uint32_t tx_flags,
                         uint32_t filter_type, const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern)
{
    const cCommand command{
        .destination = at, .command = cTableAddEntry, .wait_label = "Waiting for start filter response"};
    // Only the pattern's size travels in its own byte.
    const uint8_t pattern_size = size_byte(device, pattern.DataSize);
    // This call is made for its check alone: an oversize mask raises here, though the body carries
    // no size byte for it.
    size_byte(device, mask.DataSize);
    // The casts keep only the low 16 bits of `tx_flags` and the low 8 of `filter_type`.
    const cFilterAddRequest body{.table = table,
                                 .tx_flags = static_cast<uint16_t>(tx_flags),
                                 .filter_type = static_cast<uint8_t>(filter_type),
                                 .pattern_size = pattern_size,
                                 .mask = data_of(mask),
                                 .pattern = data_of(pattern)};
    // `cTableEntryBytes` is sized for the largest repeat addition, so any filter body fits in it.
    return send_table_add(device, command, {cTableEntryBytes(body)});
}

void send_filter_remove(cPassThruDevice& device, cValdraAddress at, uint32_t table, uint32_t hdev)
{
    send_table_remove(device, at, table, hdev, "Waiting for stop filter response");
}

void send_filter_clear(cPassThruDevice& device, cValdraAddress at, uint32_t table)
{
    send_table_clear(device, at, table, "Waiting for clear filter response");
}

void send_periodic_add(cPassThruDevice& device, cValdraAddress at, const PASSTHRU_MSG& message,
                       uint32_t time_interval, uint32_t msg_id)
{
    // The size is checked before the pending entry exists, so an oversize message never leaves one
    // behind.
    size_byte(device, message.DataSize);
    const cPendingRequest pending{.kind = pending_periodic, .id = msg_id, .message = &message};
    // The message's own TxFlags go unchanged, unlike a filter's, which arrive already masked.
    const cPeriodicAddRequest body{.interval_ms = time_interval, .tx_flags = message.TxFlags, .data = data_of(message)};
    // The returned handle is not kept here. The pending entry passed along is what ties the
    // addition to `msg_id`.
    send_table_add(
        device,
        cCommand{.destination = at, .command = cTableAddEntry, .wait_label = "Waiting for Start Periodic response"},
        {cTableEntryBytes(body)}, &pending);
}

void send_periodic_remove(cPassThruDevice& device, cValdraAddress at, uint32_t hdev)
{
    send_table_remove(device, at, wire::table_periodic_msgs, hdev, "Waiting for Stop Periodic response");
}

void send_periodic_clear(cPassThruDevice& device, cValdraAddress at)
{
    send_table_clear(device, at, wire::table_periodic_msgs, "Waiting for Clear Periodic response");
}

void send_repeat_add(cPassThruDevice& device, cValdraAddress at, const REPEAT_MSG_SETUP& setup, uint32_t id)
{
    // The setup's array order is message, mask, pattern. The request below takes them as message,
    // pattern, mask.
    const PASSTHRU_MSG& message = setup.RepeatMsgData[0];
    const PASSTHRU_MSG& mask = setup.RepeatMsgData[1];
    const PASSTHRU_MSG& pattern = setup.RepeatMsgData[2];
    // All three sizes are checked before anything is built. The first one over 255 raises.
    size_byte(device, message.DataSize);
    size_byte(device, pattern.DataSize);
    size_byte(device, mask.DataSize);
    const cPendingRequest pending{.kind = pending_repeat, .id = id, .repeat = &setup};
    const cRepeatAddRequest body{.interval_ms = setup.TimeInterval,
                                 .tx_flags = message.TxFlags,
                                 .condition = static_cast<uint8_t>(setup.Condition),
                                 .message = data_of(message),
                                 .pattern = data_of(pattern),
                                 .mask = data_of(mask)};
    send_table_add(
        device,
        cCommand{.destination = at, .command = cTableAddEntry, .wait_label = "Waiting for Start Repeat response"},
        {cTableEntryBytes(body)}, &pending);
}

void send_repeat_remove(cPassThruDevice& device, cValdraAddress at, uint32_t hdev)
{
    send_table_remove(device, at, wire::table_repeat_msgs, hdev, "Waiting for Stop Repeat response");
}

bool send_repeat_query(cPassThruDevice& device, cValdraAddress at, uint32_t hdev)
{
    // The repeat query travels as an ioctl, not as a table command.
    const cCommand command{.destination = at, .command = cIoctl, .wait_label = "Waiting for query repeat response"};
    cReply reply;
    transact(device, command, {cWireBody(cQueryRepeatRequest{.hdev = hdev})}, reply);
    require_success(device, reply);
    // The answer is one byte; a reply that stops short of it is an error, not the label's first letter.
    return reply_body<cQueryRepeatReply>(device, command, reply, cQueryRepeatReply::least_size).running;
}

void send_repeat_clear(cPassThruDevice& device, cValdraAddress at)
{
    send_table_clear(device, at, wire::table_repeat_msgs, "Waiting for clear repeat response");
}

void send_clear_tx(cPassThruDevice& device, cValdraAddress at)
{
    send_ioctl(device, at, wire::ioctl_clear_tx, "Waiting for clear TX response");
}

void send_clear_rx(cPassThruDevice& device, cValdraAddress at)
{
    // Only the RX clear carries a pending entry, and it has no id. The TX clear above sends none.
    const cPendingRequest pending{.kind = pending_rx_clear};
    send_ioctl(device, at, wire::ioctl_clear_rx, "Waiting for clear RX response", &pending);
}
