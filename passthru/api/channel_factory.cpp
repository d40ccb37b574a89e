/*
 * Maps a ProtocolID to the channel class that runs it, and to that class's builder and data-rate
 * check. class_of first finds the ProtocolID's row in the protocol table, then the class row with
 * the same ChannelClass. channel_builder then picks the pin-selectable or fixed builder by the
 * protocol row's flag. data_rate_accepted calls the class's rate rule.
 */
#include "passthru/api/channel_factory.h"

#include <algorithm>
#include <iterator>

#include "passthru/channels/can_channel.h"
#include "passthru/channels/kline_channel.h"
#include "passthru/channels/uart_echo_byte_channel.h"
#include "passthru/channels/vpw_channel.h"
#include "passthru/channels/mixed_can.h"
#include "passthru/channels/serial_rules.h"
#include "passthru/device/protocol_table.h"
#include "velkqx32.h"

namespace {

// The class's constructor for a fixed-pin ProtocolID (the picked resource and its pins).
template <class Channel>
std::unique_ptr<cPassThruChannel> build_fixed(const cChannelRequest& r)
{
    return std::make_unique<Channel>(r.device, r.channel_id, r.protocol_id, r.connect_flags, r.baud_rate, r.address,
                                     r.pins);
}

// The class's constructor for a pin-selectable ProtocolID.
template <class Channel>
std::unique_ptr<cPassThruChannel> build_ps(const cChannelRequest& r)
{
    // Pin-selectable channels are built without an address or pins.
    return std::make_unique<Channel>(r.device, r.channel_id, r.protocol_id, r.connect_flags, r.baud_rate);
}

std::unique_ptr<cPassThruChannel> build_iso15765(const cChannelRequest& r)
{
    // cHSISO15765's constructor takes no ProtocolID, unlike the template builders, so ISO 15765
    // has its own pair of builders.
    return std::make_unique<cHSISO15765>(r.device, r.channel_id, r.connect_flags, r.baud_rate, r.address, r.pins);
}

std::unique_ptr<cPassThruChannel> build_iso15765_ps(const cChannelRequest& r)
{
    return std::make_unique<cHSISO15765>(r.device, r.channel_id, r.connect_flags, r.baud_rate);
}

// Each channel class: how it is built for a fixed-pin and for a pin-selectable ProtocolID, and the data
// rates it accepts, so a capability query answers as a connect would.
struct cClassRow {
    ChannelClass channel_class;
    cChannelBuilder fixed;
    cChannelBuilder pin_selectable;
    bool (*rate_accepted)(uint32_t rate);
};

// Searched front to back. A class missing here makes channel_builder return null and
// data_rate_accepted return false. uart_echo_byte has no fixed builder, so a fixed-pin ProtocolID
// of that class also gets a null builder.
constexpr cClassRow classes[] = {
    {ChannelClass::j1850vpw, build_fixed<cJ1850VPW>, build_ps<cJ1850VPW>, vpw_baud_is_valid},
    {ChannelClass::iso9141, build_fixed<cISO9141>, build_ps<cISO9141>, iso_serial_baud_is_valid},
    {ChannelClass::iso14230, build_fixed<cISO14230>, build_ps<cISO14230>, iso_serial_baud_is_valid},
    {ChannelClass::can, build_fixed<cHSCAN>, build_ps<cHSCAN>, can_baud_is_valid},
    {ChannelClass::iso15765, build_iso15765, build_iso15765_ps, can_baud_is_valid},
    {ChannelClass::uart_echo_byte, nullptr, build_ps<cUartEchoByte>, ueb_baud_is_valid},
};

const cClassRow* class_of(uint32_t protocol_id)
{
    const cProtocolRow* protocol = protocol_row(protocol_id);
    if (protocol == nullptr)
        return nullptr;
    const auto row = std::find_if(std::begin(classes), std::end(classes),
                                  [&](const cClassRow& r) { return r.channel_class == protocol->channel_class; });
    return row == std::end(classes) ? nullptr : &*row;
}

} // namespace

cChannelBuilder channel_builder(uint32_t protocol_id)
{
    const cClassRow* row = class_of(protocol_id);
    if (row == nullptr)
        return nullptr;
    // protocol_row cannot be null here, because class_of found a row for the same ProtocolID.
    return protocol_row(protocol_id)->pin_selectable ? row->pin_selectable : row->fixed;
}

bool data_rate_accepted(uint32_t protocol_id, uint32_t rate)
{
    const cClassRow* row = class_of(protocol_id);
    return row != nullptr && row->rate_accepted(rate);
}
