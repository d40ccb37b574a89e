// PassThruReadMsgs: the messages of a channel's receive queue, waiting for them up to the caller's
// timeout. PassThruWriteMsgs: the caller's messages checked and handed to the transmit engine.
#include "passthru/api/api_functions.h"
#include "passthru/api/export_frame.h"
#include "passthru/api/export_lock.h"
#include "passthru/channels/transmit_engine.h"
#include "passthru/common/record_texts.h"
#include "passthru/device/channel_base.h"
#include "passthru/device/device.h"

namespace {

constexpr uint32_t most_messages_per_call = 10000;

// The read's entry line has no line break of its own: its first check's refusal or its messages end it.
void end_entry_line()
{
    log_text(L"\n");
}

template <class Check>
void check_ending_entry_line(Check&& check)
{
    try {
        check();
    } catch (const valdraErrorBase&) {
        end_entry_line();
        throw;
    }
}

void check_message_count(uint32_t count, const uint32_t* pNumMsgs)
{
    if (count == 0 || count > most_messages_per_call)
        throw j2534Error(nullptr, ERR_FAILED)
            << wformat_of(L"Value NumMsgs (%ld) is unresonable. Is pNumMsgs (%p) a bogus pointer?", count, pNumMsgs);
}

// The channel of a data export: known, on a connected device, with its pins. A read sends nothing,
// so it does not wait for another thread's call on the device; its refusal ends its entry line.
cPassThruChannel* data_channel(uint32_t channel_id, bool reading)
{
    cPassThruChannel* channel = nullptr;
    const auto checks = [&] {
        channel = reading ? found_channel(channel_id) : checked_channel(channel_id);
        check_device_connected(channel->device);
        check_channel_pins(channel);
    };
    if (reading)
        check_ending_entry_line(checks);
    else
        checks();
    return channel;
}

uint32_t read_messages(uint32_t channel_id, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs, uint32_t wanted,
                       uint32_t timeout)
{
    cPassThruChannel* channel = data_channel(channel_id, /*reading=*/true);
    check_not_null(pNumMsgs, L"pNumMsgs");
    check_ending_entry_line([&] { check_message_count(wanted, pNumMsgs); });
    check_not_null(pMsg, L"pMsg");

    // Other exports run while this one waits; a Disconnect or Close of the channel ends the wait.
    cReceiveWait wait(channel, timeout);
    const uint32_t read = channel->messageBuf.data_obtain(pMsg, wanted, timeout);
    wait.end();
    *pNumMsgs = read;
    if (read == 0 && wait.channel_closed())
        throw j2534Error(nullptr, ERR_INVALID_CHANNEL_ID) << wformat_of(L"ChannelID %ld is invalid", channel_id);
    if (read > 0)
        end_entry_line();
    if (debug_log_on())
        log_text(msgs_text(pMsg, L"Msg", read, /*transmit=*/false));

    // Taken and cleared in one step, so a loss reported meanwhile is not lost itself.
    if (channel->rx_overflow.exchange(0) != 0)
        throw j2534Error(channel->device, ERR_BUFFER_OVERFLOW) << L"The data buffer overflowed, messages were lost.";
    if (read == 0)
        throw j2534Error(channel->device, ERR_BUFFER_EMPTY) << L"Zero messages received";
    if (timeout != 0 && read < wanted)
        throw j2534Error(channel->device, ERR_TIMEOUT) << wformat_of(L"Only read %d of %d messages", read, wanted);
    return STATUS_NOERROR;
}

uint32_t write_messages(uint32_t channel_id, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs, uint32_t count,
                        uint32_t timeout)
{
    cPassThruChannel* channel = data_channel(channel_id, /*reading=*/false);
    check_not_null(pNumMsgs, L"pNumMsgs");
    check_message_count(count, pNumMsgs);
    check_not_null(pMsg, L"pMsg");
    for (uint32_t i = 0; i < count; ++i) {
        // The message array is what holds the unreasonable size, so it is the pointer shown.
        if (pMsg[i].DataSize > PASSTHRU_MSG_DATA_SIZE)
            throw j2534Error(nullptr, ERR_INVALID_MSG)
                << wformat_of(L"Value pMsg[%d].DataSize (%ld) is unreasonable. Is pNumMsgs (%p) a bogus pointer?", i,
                              pMsg[i].DataSize, pMsg);
    }
    if (pMsg[0].ProtocolID == UART_ECHO_BYTE_PS && count > 1)
        throw j2534Error(nullptr, ERR_EXCEEDED_LIMIT)
            << wformat_of(L"UART_ECHO_BYTE_PS only supports 1 message in PassThruWriteMsgs (%ld)", count);
    valdra_outbound(count, *channel, pMsg, pNumMsgs, timeout);
    return STATUS_NOERROR;
}

} // namespace

int32_t pass_thru_read_msgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs, uint32_t Timeout)
{
    static const cExportSpec spec{.name = L"PassThruReadMsgs",
                                  .closing = ClosingLine::timed,
                                  .bind_before_entry = true,
                                  .callable_in_callback = true};
    const uint32_t wanted = pNumMsgs != nullptr ? *pNumMsgs : 0;
    if (pNumMsgs != nullptr)
        *pNumMsgs = 0;
    return run_export(
        spec,
        [&] {
            log_text(wfmt(L"<< %0.3fs PTReadMsgs(%lu, %p, %lu, %lu)", log_seconds(), ChannelID, pMsg, wanted, Timeout));
        },
        [&]() -> uint32_t { return read_messages(ChannelID, pMsg, pNumMsgs, wanted, Timeout); });
}

int32_t pass_thru_write_msgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs, uint32_t Timeout)
{
    static const cExportSpec spec{.name = L"PassThruWriteMsgs", .closing = ClosingLine::timed};
    return run_export(
        spec,
        [&] {
            log_line(L">> %0.3fs PTWriteMsgs(%lu, %p, %p, %lu)", log_seconds(), ChannelID, pMsg, pNumMsgs, Timeout);
        },
        [&]() -> uint32_t {
            const uint32_t count = pNumMsgs != nullptr ? *pNumMsgs : 0;
            if (pNumMsgs != nullptr)
                *pNumMsgs = 0;
            return write_messages(ChannelID, pMsg, pNumMsgs, count, Timeout);
        });
}
