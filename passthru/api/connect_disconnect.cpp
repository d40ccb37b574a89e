// PassThruConnect: from a ProtocolID to a channel of the class that serves it, on hardware the
// device has free, with a ChannelID. PassThruDisconnect.
#include <algorithm>
#include <iterator>
#include <memory>

#include "passthru/api/host_exports.h"
#include "passthru/api/host_numbers.h"
#include "passthru/api/channel_factory.h"
#include "passthru/api/export_frame.h"
#include "passthru/device/channel_base.h"
#include "passthru/device/device.h"
#include "passthru/device/protocol_table.h"
#include "passthru/device/resource_model.h"

namespace {

// The ProtocolIDs a connect names without a row in the protocol table (no class runs them): the SAE
// J2534-1 ones and the pin-selectable ones. A row's ProtocolID is an SAE J2534-1 one when its pins are fixed.
constexpr uint32_t classless_sae_j2534_1_protocols[] = {J1850PWM, SCI_A_ENGINE, SCI_A_TRANS, SCI_B_ENGINE, SCI_B_TRANS};

constexpr uint32_t classless_pin_selectable_protocols[] = {
    J1850PWM_PS, SW_ISO15765_PS, SW_CAN_PS, GM_UART_PS, J1708_PS, VZ_CEC1_PS, VZ_KW82_PS, J1939_PS, VZ_LIN_PS,
};

template <size_t N>
bool listed(const uint32_t (&list)[N], uint32_t protocol)
{
    return std::find(std::begin(list), std::end(list), protocol) != std::end(list);
}

// Only one channel of each SAE J2534-1 protocol per device.
void check_no_second_sae_channel(cPassThruDevice* device, uint32_t protocol)
{
    for (const auto& [id, channel] : globals().channels) {
        if (channel != nullptr && channel->device == device && channel->protocol_id() == protocol)
            throw j2534Error(device, ERR_CHANNEL_IN_USE)
                << wformat_of(L"There's already a %s channel open", ProtocolId{protocol});
    }
}

template <class N>
uint32_t connect_channel(N device_id, N host_protocol, N host_flags, N host_baud, uint32_t* pChannelID)
{
    cPassThruDevice* device = checked_device(device_id);
    check_device_connected(device);
    check_not_null(pChannelID, L"pChannelID");
    *pChannelID = 0;
    if (!fits_32(host_protocol))
        throw j2534Error(device, ERR_INVALID_PROTOCOL_ID)
            << wformat_of(L"%s is an invalid ProtocolID", host_named<ProtocolId>(host_protocol));
    const auto protocol = static_cast<uint32_t>(host_protocol);
    const uint32_t flags = host_number(host_flags, ERR_INVALID_FLAGS, L"Value Flags (%#lx) is unreasonable", device);
    const uint32_t baud = host_number(host_baud, ERR_INVALID_BAUDRATE, L"Invalid baudrate %d", device);

    const cProtocolRow* row = protocol_row(protocol);
    const bool sae = row != nullptr ? !row->pin_selectable : listed(classless_sae_j2534_1_protocols, protocol);
    if (row == nullptr && !sae && !listed(classless_pin_selectable_protocols, protocol))
        throw j2534Error(device, ERR_INVALID_PROTOCOL_ID) << wformat_of(L"%s is an invalid ProtocolID", ProtocolId{protocol});
    if (sae)
        check_no_second_sae_channel(device, protocol);

    const auto spec = default_resource_for_protocol(protocol, flags);
    if (!spec)
        throw j2534Error(device, ERR_NOT_SUPPORTED)
            << wformat_of(L"Unknown or unsupported protocol %s", ProtocolId{protocol});
    if (find_matching_resource(device->resources, spec->bus_class, spec->transceiver_kind, spec->protocol_variant,
                               spec->pin_a, spec->pin_b) == nullptr)
        throw j2534Error(device, ERR_NOT_SUPPORTED)
            << wformat_of(L"There is no hardware present for %s", ProtocolId{protocol});
    if (hardware_busy(*device, protocol, flags))
        throw j2534Error(device, ERR_CHANNEL_IN_USE)
            << wformat_of(L"All %s hardware is busy. Close some channels then retry?", ProtocolId{protocol});

    cChannelRequest request{.device = device, .protocol_id = protocol, .connect_flags = flags, .baud_rate = baud};
    if (spec->names_pins()) {
        if (pins_in_use(*device, spec->pin_a, spec->pin_b))
            throw j2534Error(device, ERR_PIN_INVALID) << L"Somebody is already using these pins";
        const auto picked = pick_free_resource(spec->bus_class, spec->transceiver_kind, spec->protocol_variant,
                                               spec->pin_a, spec->pin_b, *device);
        if (!picked)
            throw j2534Error(device, ERR_FAILED)
                << L"Failed to pick a resource. There's a bug with one of the previous checks.";
        request.address = *picked;
        request.pins = cPinPair{spec->pin_a, spec->pin_b};
    }

    // A protocol whose class this build lacks is refused before a ChannelID is used up.
    const cChannelBuilder build = channel_builder(protocol);
    if (build == nullptr)
        throw_not_built(L"PassThruConnect");

    auto& channels = globals().channels;
    request.channel_id = allocate_id(channels);
    *pChannelID = request.channel_id;
    // A constructor that fails has sent nothing, or closed again what it opened; the ChannelID stays used.
    std::unique_ptr<cPassThruChannel> channel = build(request);
    cPassThruChannel* entered = channel.release();
    channels[request.channel_id] = entered;
    if (spec->names_pins())
        entered->register_address();
    log_line(L"   returning ChannelID %d", request.channel_id);
    return STATUS_NOERROR;
}

uint32_t disconnect_channel(uint64_t channel_id)
{
    // A write of another thread that waits for this channel's reports ends first.
    cPassThruChannel* channel = checked_channel(channel_id, OtherCallWaits::end_on_channel);
    // A channel of a broken device stays until the device is closed.
    check_device_connected(channel->device);
    channel->closing.store(1);
    try {
        if (!channel->address_equals(no_device_channel_address))
            channel->close_device_channel();
    } catch (...) {
        // The library lets go of the channel also when the device did not take the close.
        remove_channel(channel->channel_id);
        throw;
    }
    remove_channel(channel->channel_id);
    return STATUS_NOERROR;
}

} // namespace

template <class N>
host_form::Status<N> host_form::connect(N DeviceID, N ProtocolID, N Flags, N BaudRate, N* pChannelID)
{
    static const cExportSpec spec{.name = L"PassThruConnect"};
    cHostNumberOut<N> channel_id(pChannelID);
    return run_export(
        spec,
        [&] {
            log_line(L"++ %0.3fs PTConnect(%lu, %s, %#x, %ld, %p)", log_seconds(), DeviceID,
                     host_named<ProtocolId>(ProtocolID), Flags, BaudRate, pChannelID);
            log_line(L"   Flags: %s", host_named<::ConnectFlags>(Flags));
        },
        [&]() -> uint32_t { return connect_channel(DeviceID, ProtocolID, Flags, BaudRate, channel_id.get()); });
}

template <class N>
host_form::Status<N> host_form::disconnect(N ChannelID)
{
    static const cExportSpec spec{.name = L"PassThruDisconnect"};
    return run_export(
        spec, [&] { log_line(L"-- %0.3fs PTDisconnect(%lu)", log_seconds(), ChannelID); },
        [&]() -> uint32_t { return disconnect_channel(ChannelID); });
}

#define VZ_INSTANTIATE(N)                                                                                              \
    template host_form::Status<N> host_form::connect<N>(N, N, N, N, N*);                                               \
    template host_form::Status<N> host_form::disconnect<N>(N);
VZ_FOR_BOTH_FORMS(VZ_INSTANTIATE)
