#include "passthru/api/channel_factory.h"

#include <algorithm>
#include <iterator>

#include "passthru/channels/can_channel.h"
#include "passthru/channels/mixed_can.h"
#include "velkqx32.h"

namespace {

std::unique_ptr<cPassThruChannel> build_can(const cChannelRequest& r)
{
    return std::make_unique<cHSCAN>(r.device, r.channel_id, r.protocol_id, r.connect_flags, r.baud_rate, r.address,
                                    r.pins);
}

std::unique_ptr<cPassThruChannel> build_can_ps(const cChannelRequest& r)
{
    return std::make_unique<cHSCAN>(r.device, r.channel_id, r.protocol_id, r.connect_flags, r.baud_rate);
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

// The ProtocolIDs with a hardware resource whose classes are not here yet (J1850VPW, the K-line
// protocols and the echo-byte UART) are refused by the caller until they are.
constexpr cFactoryRow factory[] = {
    {CAN, build_can},
    {CAN_PS, build_can_ps},
    {ISO15765, build_iso15765},
    {ISO15765_PS, build_iso15765_ps},
};

} // namespace

cChannelBuilder channel_builder(uint32_t protocol_id)
{
    const auto row = std::find_if(std::begin(factory), std::end(factory),
                                  [&](const cFactoryRow& r) { return r.protocol_id == protocol_id; });
    return row == std::end(factory) ? nullptr : row->build;
}
