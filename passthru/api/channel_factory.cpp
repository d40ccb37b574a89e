#include "passthru/api/channel_factory.h"

#include <algorithm>
#include <iterator>

#include "passthru/channels/can_channel.h"
#include "passthru/channels/kline_channel.h"
#include "passthru/channels/uart_echo_byte_channel.h"
#include "passthru/channels/vpw_channel.h"
#include "passthru/channels/mixed_can.h"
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
    return std::make_unique<Channel>(r.device, r.channel_id, r.protocol_id, r.connect_flags, r.baud_rate);
}

std::unique_ptr<cPassThruChannel> build_iso15765(const cChannelRequest& r)
{
    return std::make_unique<cHSISO15765>(r.device, r.channel_id, r.connect_flags, r.baud_rate, r.address, r.pins);
}

std::unique_ptr<cPassThruChannel> build_iso15765_ps(const cChannelRequest& r)
{
    return std::make_unique<cHSISO15765>(r.device, r.channel_id, r.connect_flags, r.baud_rate);
}

struct cFactoryRow {
    uint32_t protocol_id;
    cChannelBuilder build;
};

// Every ProtocolID with a hardware resource has its class here.
constexpr cFactoryRow factory[] = {
    {CAN, build_fixed<cHSCAN>},
    {CAN_PS, build_ps<cHSCAN>},
    {ISO15765, build_iso15765},
    {ISO15765_PS, build_iso15765_ps},
    {J1850VPW, build_fixed<cJ1850VPW>},
    {J1850VPW_PS, build_ps<cJ1850VPW>},
    {ISO9141, build_fixed<cISO9141>},
    {ISO9141_PS, build_ps<cISO9141>},
    {ISO14230, build_fixed<cISO14230>},
    {ISO14230_PS, build_ps<cISO14230>},
    {UART_ECHO_BYTE_PS, build_ps<cUartEchoByte>},
};

} // namespace

cChannelBuilder channel_builder(uint32_t protocol_id)
{
    const auto row = std::find_if(std::begin(factory), std::end(factory),
                                  [&](const cFactoryRow& r) { return r.protocol_id == protocol_id; });
    return row == std::end(factory) ? nullptr : row->build;
}
