#include "passthru/channels/table_commands.h"

#include <span>

#include "passthru/common/errors.h"
#include "passthru/common/format.h"
#include "passthru/device/transaction.h"

namespace {

using namespace wire;

// The byte that carries a DataSize in a table request; the protocol classes keep entries far below
// its limit, so a larger one is a caller's error, never a silently cut entry.
uint8_t size_byte(cPassThruDevice& device, uint32_t size)
{
    if (size > 0xFF)
        throw valdraError(&device) << wformat_of(L"Table entry of %d data bytes is too long", size);
    return static_cast<uint8_t>(size);
}

std::span<const uint8_t> data_of(const PASSTHRU_MSG& message)
{
    return {message.Data, std::min<uint32_t>(message.DataSize, PASSTHRU_MSG_DATA_SIZE)};
}

std::span<const uint8_t> byte_of(const uint8_t& value)
{
    return {&value, 1};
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
    return reply_u32(device, command, reply, off_table_handle);
}

void send_table_remove(cPassThruDevice& device, cValdraAddress at, uint32_t table, uint32_t hdev, const char* label)
{
    send_plain(device, cCommand{.destination = at, .command = cTableRemoveEntry, .wait_label = label},
               {cWireWord(table), cWireWord(hdev)});
}

void send_table_clear(cPassThruDevice& device, cValdraAddress at, uint32_t table, const char* label)
{
    send_plain(device, cCommand{.destination = at, .command = cTableClear, .wait_label = label}, {cWireWord(table)});
}

void send_ioctl(cPassThruDevice& device, cValdraAddress at, uint32_t subcommand, const char* label,
                const cPendingRequest* pending = nullptr)
{
    send_plain(device, cCommand{.destination = at, .command = cIoctl, .wait_label = label}, {cWireWord(subcommand)},
               pending);
}

} // namespace

uint32_t send_filter_add(cPassThruDevice& device, cValdraAddress at, uint32_t table, uint32_t tx_flags,
                         uint32_t filter_type, const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern)
{
    const cCommand command{.destination = at, .command = cTableAddEntry,
                           .wait_label = "Waiting for start filter response"};
    uint8_t flags[2];
    put_u16(flags, static_cast<uint16_t>(tx_flags));
    const uint8_t type = static_cast<uint8_t>(filter_type);
    const uint8_t pattern_size = size_byte(device, pattern.DataSize);
    size_byte(device, mask.DataSize);
    return send_table_add(device, command,
                          {cWireWord(table), flags, byte_of(type), byte_of(pattern_size), data_of(mask),
                           data_of(pattern)});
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
    const uint8_t size = size_byte(device, message.DataSize);
    const cPendingRequest pending{.kind = pending_periodic, .id = msg_id, .message = &message};
    send_table_add(device,
                   cCommand{.destination = at, .command = cTableAddEntry,
                            .wait_label = "Waiting for Start Periodic response"},
                   {cWireWord(wire::table_periodic_msgs), cWireWord(time_interval), cWireWord(message.TxFlags), byte_of(size),
                    data_of(message)},
                   &pending);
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
    const PASSTHRU_MSG& message = setup.RepeatMsgData[0];
    const PASSTHRU_MSG& mask = setup.RepeatMsgData[1];
    const PASSTHRU_MSG& pattern = setup.RepeatMsgData[2];
    const uint8_t message_size = size_byte(device, message.DataSize);
    const uint8_t pattern_size = size_byte(device, pattern.DataSize);
    size_byte(device, mask.DataSize);
    const uint8_t condition = static_cast<uint8_t>(setup.Condition);
    const cPendingRequest pending{.kind = pending_repeat, .id = id, .repeat = &setup};
    send_table_add(device,
                   cCommand{.destination = at, .command = cTableAddEntry,
                            .wait_label = "Waiting for Start Repeat response"},
                   {cWireWord(wire::table_repeat_msgs), cWireWord(setup.TimeInterval), cWireWord(message.TxFlags),
                    byte_of(message_size), byte_of(pattern_size), byte_of(condition), data_of(message),
                    data_of(pattern), data_of(mask)},
                   &pending);
}

void send_repeat_remove(cPassThruDevice& device, cValdraAddress at, uint32_t hdev)
{
    send_table_remove(device, at, wire::table_repeat_msgs, hdev, "Waiting for Stop Repeat response");
}

bool send_repeat_query(cPassThruDevice& device, cValdraAddress at, uint32_t hdev)
{
    const cCommand command{.destination = at, .command = cIoctl, .wait_label = "Waiting for query repeat response"};
    constexpr uint32_t reserved = 0;
    cReply reply;
    transact(device, command, {cWireWord(wire::ioctl_query_repeat), cWireWord(reserved), cWireWord(hdev)}, reply);
    require_success(device, reply);
    // The answer is one byte; a reply that stops short of it is an error, not the label's first letter.
    require_reply_length(device, command, reply, off_payload + 1);
    return reply.bytes[off_payload] != 0;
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
    const cPendingRequest pending{.kind = pending_rx_clear};
    send_ioctl(device, at, wire::ioctl_clear_rx, "Waiting for clear RX response", &pending);
}
