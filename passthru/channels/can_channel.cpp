/*
 * Checks and configures raw CAN channels. cCAN reads the identifier mode and listen-only from the
 * connect flags. check_can_message and check_can_filter first run the shared ProtocolID and
 * DataSize check, then the width and range checks of the identifier, and throw j2534Error at the
 * first failure. GET_CONFIG and SET_CONFIG go through the can_parameters rows and fall back to the
 * common pin and device-value handling. cHSCAN routes the channel's virtual checks to these
 * functions; for CAN it opens its device channel with pins while it is constructed, after the
 * connect arguments pass.
 */
#include "passthru/channels/can_channel.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "passthru/channels/channel_config.h"
#include "passthru/channels/config_parameters.h"
#include "passthru/channels/receive_path.h"
#include "passthru/common/debug_log.h"
#include "passthru/common/errors.h"
#include "passthru/device/transaction.h"
#include "passthru/protocol/can_id.h"
#include "passthru/protocol/wire_protocol.h"

namespace {

// Searched linearly by can_baud_is_valid, so only exact matches count: 500000 is taken, 500001 is
// refused. Some rates appear in both rounded forms, such as 33300 and 33333.
constexpr std::array<uint32_t, 24> can_baud_rates = {
    33300,  33333,  50000,  62500,  83300,  83333,  95200,  95238,  100000, 125000, 166666, 166667,
    200000, 250000, 300000, 333333, 375000, 400000, 500000, 600000, 666666, 666667, 750000, 1000000,
};

// 11 bits give identifiers 0 to 2047; 29 bits give 0 to 0x1FFFFFFF. Anything above the width's
// limit is refused by id_range_refusal.
constexpr uint32_t highest_11bit_id = 0x7FF;
constexpr uint32_t highest_29bit_id = 0x1FFFFFFF;

// The parameters CAN handles itself; any parameter not listed here reaches the common handling in
// cPassThruChannelNormal. BIT_SAMPLE_POINT accepts any value, SYNC_JUMP_WIDTH has an upper bound
// of 100, and the pull-up value must be in config_off_or_on.
constexpr cConfigParameter can_parameters[] = {
    data_rate_parameter,
    loopback_parameter,
    {.parameter = BIT_SAMPLE_POINT, .value_id = wire::value_bit_sample_point, .check = ValueCheck::any},
    {.parameter = SYNC_JUMP_WIDTH, .value_id = wire::value_sync_jump_width, .high = 100},
    {.parameter = VZ_PULLUP_VALUE, .value_id = wire::value_pullup, .check = ValueCheck::list, .list = config_off_or_on},
};

// The identifier is read from the first four data bytes whatever the DataSize says.
uint32_t can_identifier(const cMsgRef& message)
{
    return wire::can_id_read(message.Data);
}

bool is_29bit(const cMsgRef& message)
{
    // The same TxFlags bit sets the width of messages and of filters; the mode check and the range
    // check both follow it.
    return (message.TxFlags & CAN_29BIT_ID) != 0;
}

// Being [[noreturn]] lets each check be a plain if with no else branch.
[[noreturn]] void refuse_message(const cCAN& channel, const wchar_t* text)
{
    throw j2534Error(channel.device, ERR_INVALID_MSG) << text;
}

// The mode's refusal of a message or filter of the other identifier width, null when it fits.
const wchar_t* id_mode_refusal(const cCAN& channel, bool wide_id, const wchar_t* eleven_only,
                               const wchar_t* twenty_nine_only)
{
    // For example, a channel opened 11-bit-only that gets a message with CAN_29BIT_ID returns
    // eleven_only, and the caller refuses it. In both mode, either width passes.
    switch (channel.id_mode()) {
    case cCAN::IdMode::only_11bit:
        return wide_id ? eleven_only : nullptr;
    case cCAN::IdMode::only_29bit:
        return wide_id ? nullptr : twenty_nine_only;
    case cCAN::IdMode::both:
        break;
    }
    return nullptr;
}

// The identifier range of the width; the texts differ only in what they name.
const wchar_t* id_range_refusal(uint32_t identifier, bool wide_id, const wchar_t* eleven_text,
                                const wchar_t* twenty_nine_text)
{
    // The width comes from the flag, not from the value. An 11-bit message with identifier 0x800
    // returns eleven_text. A 29-bit message with 0x800 passes, and one with 0x20000000 returns
    // twenty_nine_text.
    if (!wide_id && identifier > highest_11bit_id)
        return eleven_text;
    if (wide_id && identifier > highest_29bit_id)
        return twenty_nine_text;
    return nullptr;
}

// A log note only: the first byte where the pattern sets a bit that the mask clears.
void note_filter_without_effect(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern)
{
    // Returns before the loop when logging is off, so filter checks cost nothing extra then.
    if (!debug_log_on())
        return;
    // Clamped to the data array so that the loop never reads past it, whatever DataSize holds.
    const uint32_t size = std::min<uint32_t>(pattern.DataSize, PASSTHRU_MSG_DATA_SIZE);
    for (uint32_t i = 0; i < size; ++i) {
        // Example: a mask byte of 0xF0 and a pattern byte of 0x0F give 0x0F & ~0xF0 = 0x0F, which
        // is non-zero, so that byte can never match and is logged. Only the first such byte is
        // reported.
        if ((pattern.Data[i] & ~mask.Data[i]) != 0) {
            log_line(L"   Filter has no effect, Byte index %d, pattern bit set 0x%x while Mask bit clear 0x%x", i,
                     static_cast<unsigned>(pattern.Data[i]), static_cast<unsigned>(mask.Data[i]));
            return;
        }
    }
}

} // namespace

bool can_baud_is_valid(uint32_t rate)
{
    return std::find(can_baud_rates.begin(), can_baud_rates.end(), rate) != can_baud_rates.end();
}

cCAN::IdMode cCAN::id_mode() const
{
    // CAN_ID_BOTH is tested first, so flags that hold both bits mean both widths. No flags at all
    // means 11-bit only.
    if ((connect_flags & CAN_ID_BOTH) != 0)
        return IdMode::both;
    if ((connect_flags & CAN_29BIT_ID) != 0)
        return IdMode::only_29bit;
    return IdMode::only_11bit;
}

bool cCAN::listen_only() const
{
    return (connect_flags & VZ_SNIFF_MODE) != 0;
}

void cCAN::check_connect_arguments() const
{
    // is_valid_baud is virtual, so this must run from the body of the most-derived constructor, as
    // cHSCAN does, not from cCAN's constructor. Otherwise the call would reach the pure virtual.
    if (!is_valid_baud(baud_rate))
        throw j2534Error(device, ERR_INVALID_BAUDRATE) << wformat_of(L"Invalid baudrate %d", baud_rate);
    // Any bit outside the three accepted flags refuses the connect before anything is sent to the
    // device.
    if ((connect_flags & can_connect_flags_refused) != 0)
        throw j2534Error(device, ERR_INVALID_FLAGS) << L"CAN_ID_BOTH and CAN_29BIT_ID are the only valid ConnectFlags";
}

// The pin parameters and the maker's read-only values are the common ones; the rest is refused there.
void cCAN::get_config(SCONFIG& config)
{
    // Rows found in can_parameters are read through read_config_parameter; other parameters fall
    // through get_config_of to the common handling.
    get_config_of(can_parameters, config);
}

void cCAN::set_config(const SCONFIG& config)
{
    // The lambda sends DATA_RATE checks to the virtual is_valid_baud, so each CAN class applies
    // its own list of rates.
    set_config_of(can_parameters, config, [this](uint32_t rate) { return is_valid_baud(rate); });
}

void cCAN::read_can_stats(uint8_t* output)
{
    send_read_can_stats(*device, address, output);
}

void send_read_can_stats(cPassThruDevice& device, cValdraAddress at, uint8_t* output)
{
    const cCommand command{at, wire::cIoctl, "Waiting for Read CAN stats response"};
    cReply reply;
    // One ioctl body with the CAN statistics subcommand; transact fills `reply`.
    transact(device, command, {cWireBody(wire::cIoctlRequest{.subcommand = wire::ioctl_can_statistics})}, reply);
    // The status is checked before the length, so a refused request is reported as a failure
    // rather than as a short reply.
    require_success(device, reply);
    // A short reply would hand the caller stale bytes of the buffer as statistics.
    require_reply_length(device, command, reply, wire::off_payload + can_stats_size);
    // Copies exactly can_stats_size bytes; `output` must have room for all of them.
    std::memcpy(output, reply.bytes + wire::off_payload, can_stats_size);
}

void check_can_message(cCAN& channel, const cMsgRef& message)
{
    // The CAN half's own ProtocolID: on a mixed channel the channel's is the ISO one.
    validate_pmsg(channel, cMsgSpec{.min_size = 4, .max_size = 12, .protocol_id = channel.protocol_id_}, message);
    // Runs only after the size check, so min_size 4 ensures that the four identifier bytes lie
    // within DataSize for written and periodic messages.
    check_can_identifier(channel, message);
}

void check_can_identifier(cCAN& channel, const cMsgRef& message)
{
    const bool wide_id = is_29bit(message);
    if (const wchar_t* refusal =
            id_mode_refusal(channel, wide_id, L"Channel opened for 11-bit-only, cannot send a 29-bit message",
                            L"Channel opened for 29-bit-only, cannot send an 11-bit message"))
        refuse_message(channel, refusal);
    // The listen-only refusal comes after the mode check, so a wrong-width message on a sniffing
    // channel is reported as a wrong width.
    if (channel.listen_only())
        throw j2534Error(channel.device, ERR_NOT_SUPPORTED) << L"Listen Only mode, cannot send a message";
    if (const wchar_t* refusal =
            id_range_refusal(can_identifier(message), wide_id,
                             L"Data[0:3] must be 0x00000000-0x000007FF for an 11-bit CAN channel",
                             L"Data[0:3] must be 0x00000000-0x1FFFFFFF for a 29-bit CAN channel"))
        refuse_message(channel, refusal);
}

void check_can_filter(cCAN& channel, const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern)
{
    // Filters may be as short as 1 byte. The range check below still reads the identifier from
    // Data[0:3].
    const cMsgSpec spec{.min_size = 1, .max_size = 12, .protocol_id = channel.protocol_id_};
    // The pattern is checked before the mask, so when both are wrong the pattern's error is the
    // one reported.
    validate_pmsg(channel, spec, pattern);
    validate_pmsg(channel, spec, mask);
    if (mask.DataSize != pattern.DataSize)
        throw j2534Error(channel.device, ERR_INVALID_MSG)
            << wformat_of(L"pMaskMsg->DataSize (%ld) and pPatternMsg->DataSize (%ld) must be equal", mask.DataSize,
                          pattern.DataSize);
    // Requiring equal TxFlags lets the mask's CAN_29BIT_ID stand for both messages in the mode
    // check below. The range check uses the pattern's flag, which is the same one.
    if (mask.TxFlags != pattern.TxFlags)
        refuse_message(channel, L"pMaskMsg->TxFlags and pPatternMsg->TxFlags must be equal");
    if (const wchar_t* refusal =
            id_mode_refusal(channel, is_29bit(mask), L"Channel opened for 11-bit-only, cannot create a 29-bit filter",
                            L"Channel opened for 29-bit-only, cannot create an 11-bit filter"))
        refuse_message(channel, refusal);
    if (const wchar_t* refusal =
            id_range_refusal(can_identifier(pattern), is_29bit(pattern),
                             L"Data[0:3] must be 0x00000000-0x000007FF for an 11-bit CAN filter",
                             L"Data[0:3] must be 0x00000000-0x1FFFFFFF for a 29-bit CAN filter"))
        refuse_message(channel, refusal);
    // Reached only when every check has passed; it logs and never refuses.
    note_filter_without_effect(mask, pattern);
}

// The cPassThruChannel base is built first and attaches to the device. If the checks or the
// opening throw, the base destructor detaches it again.
cHSCAN::cHSCAN(cPassThruDevice* owner, uint32_t id, uint32_t protocol, uint32_t flags, uint32_t baud,
               cValdraAddress at, cPinPair pair)
    : cPassThruChannel(owner, id, flags, baud, pair), cCAN(protocol, at)
{
    // Checked before the opening, so a bad rate or bad flags send nothing to the device.
    check_connect_arguments();
    open_with_pins(at, flags, baud, pair);
}

// No address yet: SET_CONFIG with a pin parameter later gives the channel its address through
// attach_device_channel.
cHSCAN::cHSCAN(cPassThruDevice* owner, uint32_t id, uint32_t protocol, uint32_t flags, uint32_t baud)
    : cPassThruChannel(owner, id, flags, baud), cCAN(protocol)
{
    check_connect_arguments();
}

bool cHSCAN::is_valid_baud(uint32_t rate) const
{
    return can_baud_is_valid(rate);
}

void cHSCAN::validate_msg_filter(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern)
{
    check_can_filter(*this, mask, pattern);
}

void cHSCAN::valdra_validate_pmsg_for_write(const cMsgRef& message)
{
    // Written and periodic messages share one check, with the same size limits of 4 to 12 bytes.
    check_can_message(*this, message);
}

void cHSCAN::valdra_validate_pmsg_for_periodic(const PASSTHRU_MSG& message)
{
    check_can_message(*this, message);
}

void cHSCAN::valdra_validate_pmsgsetup_for_repeat(const REPEAT_MSG_SETUP&)
{
    throw j2534Error(device, ERR_NOT_SUPPORTED) << L"This IoctlID is only implemented for Honda DiagH, ISO9141 and ISO14230";
}

void cHSCAN::handle_indication(const uint8_t* indication, uint32_t length)
{
    // The length is checked first so that the four code bytes are inside the indication before
    // they are read. A bus-off indication is only logged and skips the common handling.
    if (length >= wire::off_indication_code + 4 &&
        static_cast<int32_t>(wire::get_u32(indication + wire::off_indication_code)) == wire::iBusOff) {
        log_line(L"!! Bus Off condition");
        return;
    }
    handle_common_indication(*this, indication, length);
}

uint32_t cHSCAN::rx_status_mask() const
{
    return CAN_29BIT_ID | 0xC0000000u;
}

uint32_t cHSCAN::filter_txflags_mask() const
{
    return CAN_29BIT_ID;
}
