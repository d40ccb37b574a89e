/*
 * Implements the J1850 VPW channel's argument checks, message and filter checks, configuration and
 * receive handling on top of shared channel helpers. Both constructors check the baud rate and
 * connect flags; only the one given an address and a pin pair also opens the device channel while
 * the object is built. Inbound frames are tested against `sniff_mask` before they are queued.
 * Indications go to the serial handler first and fall back to the common handler.
 */
#include "passthru/channels/vpw_channel.h"

#include "passthru/channels/channel_config.h"
#include "passthru/channels/config_parameters.h"
#include "passthru/channels/receive_path.h"
#include "passthru/channels/serial_rules.h"
#include "passthru/common/debug_log.h"
#include "passthru/common/errors.h"
#include "passthru/common/format.h"
#include "passthru/protocol/wire_protocol.h"

namespace {

// Upper size bounds handed to `validate_pmsg` as `max_size`: up to 4128 for a write and 12 for a
// periodic message, with a minimum of 1 for both.
constexpr uint32_t write_max = 4128;
constexpr uint32_t periodic_max = 12;
// `get_config` and `set_config` work on these two parameters only, data rate and loopback.
constexpr cConfigParameter vpw_parameters[] = {data_rate_parameter, loopback_parameter};

// Gives `sniff_mask` its value: all ones when VZ_SNIFF_MODE is among the connect flags, zero
// otherwise.
uint32_t sniff_mask_of(uint32_t flags)
{
    return (flags & VZ_SNIFF_MODE) != 0 ? 0xFFFFFFFFu : 0;
}

} // namespace

cJ1850VPW::cJ1850VPW(cPassThruDevice* owner, uint32_t id, uint32_t protocol, uint32_t flags, uint32_t baud,
                     cValdraAddress at, cPinPair pair)
    : cPassThruChannel(owner, id, flags, baud, pair), cPassThruChannelNormal(protocol, at),
      sniff_mask(sniff_mask_of(flags))
{
    // The checks run before `open_with_pins`, so a bad rate or flag throws before any device
    // channel is opened.
    check_connect_arguments();
    open_with_pins(at, flags, baud, pair);
}

cJ1850VPW::cJ1850VPW(cPassThruDevice* owner, uint32_t id, uint32_t protocol, uint32_t flags, uint32_t baud)
    : cPassThruChannel(owner, id, flags, baud), cPassThruChannelNormal(protocol), sniff_mask(sniff_mask_of(flags))
{
    check_connect_arguments();
}

void cJ1850VPW::check_connect_arguments() const
{
    // This is the same rate test that `set_config` applies, so a rate refused here is also refused
    // later as a DATA_RATE value.
    if (!vpw_baud_is_valid(baud_rate))
        throw j2534Error(device, ERR_INVALID_BAUDRATE) << wformat_of(L"Invalid baudrate %d", baud_rate);
    // Every bit other than VZ_SNIFF_MODE is refused: flags 0 and VZ_SNIFF_MODE alone pass, while
    // VZ_SNIFF_MODE with any other bit throws.
    if ((connect_flags & ~static_cast<uint32_t>(VZ_SNIFF_MODE)) != 0)
        throw j2534Error(device, ERR_INVALID_FLAGS) << L"SNIFF_MODE is the only valid ConnectFlag";
}

void cJ1850VPW::validate_msg_filter(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern)
{
    validate_filter_msgs(*this, mask, pattern, FilterCheckForm::with_no_effect_note);
}

void cJ1850VPW::valdra_validate_pmsg_for_write(const cMsgRef& message)
{
    validate_pmsg(*this, cMsgSpec{.min_size = 1, .max_size = write_max, .protocol_id = protocol_id_}, message);
}

void cJ1850VPW::valdra_validate_pmsg_for_periodic(const PASSTHRU_MSG& message)
{
    validate_pmsg(*this, cMsgSpec{.min_size = 1, .max_size = periodic_max, .protocol_id = protocol_id_}, message);
}

void cJ1850VPW::valdra_validate_pmsgsetup_for_repeat(const REPEAT_MSG_SETUP&)
{
    // Throws unconditionally, whatever the setup holds.
    throw j2534Error(device, ERR_NOT_SUPPORTED) << L"This IoctlID is only implemented for Honda DiagH, ISO9141 and ISO14230";
}

void cJ1850VPW::get_config(SCONFIG& config)
{
    get_config_of(vpw_parameters, config);
}

void cJ1850VPW::set_config(const SCONFIG& config)
{
    set_config_of(vpw_parameters, config, vpw_baud_is_valid);
}

void cJ1850VPW::handle_inbound_data(const uint8_t* body, uint32_t length)
{
    // A null or short body skips the status test and goes straight to `queue_inbound_msg`.
    if (body != nullptr && length >= inbound_off_data) {
        const uint32_t status = wire::get_u32(body + inbound_off_status);
        // The test fails when the status has a bit outside the mask. With mask 0, status 0x2 gives
        // 0 != 2 and the frame is dropped, while status 0 passes. With mask all ones, every status
        // passes.
        if ((status & sniff_mask) != status) {
            log_line(L"!! Discarding J1850VPW message with rx_status. Enable sniff mode to capture these.");
            return;
        }
    }
    queue_inbound_msg(*this, body, length, protocol_id_);
}

void cJ1850VPW::handle_indication(const uint8_t* indication, uint32_t length)
{
    // VPW knows no start indication, and reports every break, sniffing or not.
    if (!queue_serial_indication(*this, indication, length, /*knows_start=*/false, /*break_messages=*/true))
        handle_common_indication(*this, indication, length);
}

uint32_t cJ1850VPW::rx_status_mask() const
{
    // The same mask that filters inbound frames in `handle_inbound_data`.
    return sniff_mask;
}

uint32_t cJ1850VPW::filter_txflags_mask() const
{
    return 0;
}
