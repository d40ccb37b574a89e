/*
 * Builds the device object the fuzz targets drive and the replies it reads. Construction first
 * zeroes every wait in the process-wide timing record, so a transaction whose reply is not already
 * queued fails at once. Each reply gets a general-response header from the main board to the PC,
 * with a transaction id taken from its position, and then goes onto the device's response queue.
 * `load_board` restarts the ids, lets `load_resources` read one board-table reply, then empties
 * the queue.
 */
#include "scripted_device.h"

#include <algorithm>
#include <cstring>

#include "passthru/common/debug_log.h"
#include "passthru/common/thread_library.h"
#include "passthru/common/timing.h"
#include "passthru/device/device_commands.h"
#include "passthru/protocol/wire_protocol.h"

namespace fuzz {

Bytes InputReader::take(size_t n)
{
    // Clamps the request so it never reads past the input: with 3 bytes left, `take(10)` returns 3
    // bytes and moves to the end.
    n = std::min(n, left());
    Bytes out(data_ + at_, data_ + at_ + n);
    at_ += n;
    return out;
}

namespace {

// Also turns the debug log on, into nothing: its lines quote what the device sent.
cTimingRecord& shortened_timing()
{
    // A function-local static, so thread binding and opening the log happen once per process,
    // however many devices are built.
    static const bool bound = (bind_pthreads_from_process(), debug_log().open("/dev/null"),
                               debug_log().enabled = true, true);
    (void)bound;
    cTimingRecord& t = timing();
    t.transaction_ms = 0;
    t.echo_probe_ms = 0;
    t.bt_settle_ms = 0;
    t.write_grace_ms = 0;
    t.rearrival_ms = 0;
    t.device_answer_ms = 0;
    return t;
}

} // namespace

// The comma expression runs `shortened_timing` before `device` is constructed, so the device's
// constructor already sees zero waits.
ScriptedDevice::ScriptedDevice() : device((shortened_timing(), 0), 1, L"USB\\FUZZ\\DEVICE") {}

void ScriptedDevice::queue_reply(uint32_t index, const Bytes& after_header)
{
    // The header is written into zeroed space of `header_size` bytes, and the caller's bytes are
    // appended after it.
    Bytes frame(wire::header_size, 0);
    wire::cWireHeader header;
    header.destination = wire::pc_address;
    header.source = wire::main_board;
    header.command = wire::cRespGeneral;
    // Ids run 1 to 255 and then from 1 again.
    header.maj_tid = static_cast<uint16_t>(1 + index % 255);
    header.write(frame.data());
    frame.insert(frame.end(), after_header.begin(), after_header.end());
    queue_raw(frame);
}

void ScriptedDevice::queue_raw(const Bytes& frame)
{
    device.respFifo.data_push(static_cast<uint32_t>(frame.size()), frame.data());
}

void ScriptedDevice::queue_successes(uint32_t first, uint32_t count, uint32_t payload)
{
    for (uint32_t i = 0; i < count; ++i)
        queue_reply(first + i, Bytes(8 + payload, 0));
}

void ScriptedDevice::drop_replies()
{
    device.respFifo.clear();
}

void ScriptedDevice::load_board(uint8_t type)
{
    Bytes reply(8 + wire::board_table_size, 0);
    wire::cWireBoardInfo board;
    board.type = type;
    board.status = wire::BOARDSTATUS_FIRMWARE;
    board.bootloader_valid = 1;
    board.firmware_valid = 1;
    board.write(reply.data() + 8);
    // Ids restart so that reply index 0 carries the id of the first transaction `load_resources`
    // makes; the queue is emptied afterwards so a reply it did not read cannot answer a later
    // command.
    restart_transaction_ids();
    queue_reply(0, reply);
    load_resources(device);
    drop_replies();
}

PASSTHRU_MSG message_of(uint32_t protocol, const Bytes& data, uint32_t tx_flags)
{
    PASSTHRU_MSG message{};
    message.ProtocolID = protocol;
    message.TxFlags = tx_flags;
    // Data longer than the message array is cut to `PASSTHRU_MSG_DATA_SIZE` bytes, so the copy
    // below stays inside `message.Data`.
    message.DataSize = static_cast<uint32_t>(std::min<size_t>(data.size(), PASSTHRU_MSG_DATA_SIZE));
    std::memcpy(message.Data, data.data(), message.DataSize);
    return message;
}

} // namespace fuzz
