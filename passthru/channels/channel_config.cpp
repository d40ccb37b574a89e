// The normal channel's configuration: the pin parameters with which a pin-selectable channel gets
// its hardware and device channel, the device values behind the maker-defined parameters, the value
// checks and message checks the protocol classes share, and the channel's part of the device dump.
#include "passthru/channels/channel_config.h"

#include <array>
#include <mutex>
#include <optional>
#include <sstream>

#include "passthru/channels/channel_normal.h"
#include "passthru/common/debug_log.h"
#include "passthru/common/errors.h"
#include "passthru/common/format.h"
#include "passthru/common/j2534_names.h"
#include "passthru/device/device.h"
#include "passthru/device/device_commands.h"
#include "passthru/device/protocol_table.h"
#include "passthru/device/resource_model.h"
#include "passthru/device/transaction.h"

namespace {

using namespace wire;

// The J1962_PINS readout treats a first pin of 29 or higher as not set.
constexpr uint32_t highest_connector_pin = 29;

// J1939_PINS values (A in bits 8 to 15, B in bits 0 to 7) and the device pins they select.
struct cPinChoice {
    uint32_t value;
    cPinPair pins;
};
// Each entry is used both ways: pins_for maps a value to pins, and get_config maps pins back to a
// value. Example: 0x0809 gives A = 8 and B = 9, which select pins 3 and 11. 0x0800 sets only A and
// selects pins 3 and 0.
constexpr cPinChoice j1939_choices[] = {
    {.value = 0x0304, .pins = {6, 14}},
    {.value = 0x0607, .pins = {27, 28}},
    {.value = 0x0809, .pins = {3, 11}},
    {.value = 0x0800, .pins = {3, 0}},
    {.value = 0x0900, .pins = {11, 0}},
};
constexpr cPinChoice j1708_choice{.value = 0x0102, .pins = {27, 28}};

std::optional<cPinPair> pins_for(uint32_t parameter, uint32_t value)
{
    // The value carries the pins directly: 0x060E gives pin1 6 and pin2 14, the inverse of the
    // packing in get_config.
    if (parameter == J1962_PINS)
        return cPinPair{.pin1 = (value >> 8) & 0xFF, .pin2 = value & 0xFF};
    if (parameter == J1708_PINS)
        return value == j1708_choice.value ? std::optional<cPinPair>(j1708_choice.pins) : std::nullopt;
    // Any other parameter here is J1939_PINS; a value not in the table returns nullopt, which
    // set_config reports as not supported.
    for (const cPinChoice& choice : j1939_choices) {
        if (choice.value == value)
            return choice.pins;
    }
    return std::nullopt;
}

// A fixed-pin ProtocolID has its pins from connect.
void refuse_pins_of_fixed_protocol(cPassThruDevice* device, uint32_t parameter, uint32_t protocol_id)
{
    const cProtocolRow* row = protocol_row(protocol_id);
    // Only J1962_PINS is refused on fixed-pin protocols. A ProtocolID missing from the table (null
    // row) passes this check.
    if (parameter == J1962_PINS && row != nullptr && !row->pin_selectable)
        throw j2534Error(device, ERR_FAILED) << L"J1962_PINS only valid for *_PS ProtocolIDs";
}

[[noreturn]] void pin_not_set(cPassThruDevice* device, SCONFIG& config, const wchar_t* name)
{
    // The value is zeroed before the throw, so the caller's SCONFIG does not keep whatever it
    // held.
    config.Value = 0;
    throw j2534Error(device, ERR_FAILED) << wformat_of(L"Pin was not set using %s", name);
}

// "<number>:<name>=<value> invalid. " as every refused value begins.
std::wstring refused_value(uint32_t parameter, uint32_t value)
{
    return wfmt(L"%d:%s=%d invalid. ", parameter, sconfig_id_name(parameter), value);
}

// "  \__" and each byte as " 0a".
std::wstring filter_bytes(const PASSTHRU_MSG& message, uint32_t size)
{
    // Example: data bytes 0x0A and 0xFF with size 2 give "  \__ 0a ff".
    std::wstring text = L"  \\__";
    // Bounded both by the filter's size and by the array's capacity.
    for (uint32_t i = 0; i < size && i < PASSTHRU_MSG_DATA_SIZE; ++i)
        text += wfmt(L" %02x", static_cast<unsigned>(message.Data[i]));
    return text;
}

} // namespace

bool is_pin_parameter(uint32_t parameter)
{
    return parameter == J1962_PINS || parameter == J1939_PINS || parameter == J1708_PINS;
}

[[noreturn]] void invalid_parameter(cPassThruDevice* device, uint32_t parameter)
{
    throw j2534Error(device, ERR_NOT_SUPPORTED) << wformat_of(L"Invalid parameter %s", SconfigId{parameter});
}

void dump_filters(std::wostream& out, const wchar_t* kind, const std::map<uint32_t, cMsgFilter>& filters)
{
    out << wfmt(L"    %d %s filters\n", filters.size(), kind);
    for (const auto& [id, filter] : filters) {
        out << wfmt(L"      Pass[%d] hdev=%d\n", id, filter.hdev);
        out << wfmt(L"      Mask %s\n", filter_bytes(filter.mask, filter.data_size));
        out << wfmt(L"      Pttn %s\n", filter_bytes(filter.pattern, filter.data_size));
    }
}

void check_config_range(cPassThruDevice* device, uint32_t parameter, uint32_t value, uint32_t low, uint32_t high)
{
    // Both ends are inclusive: with low 0 and high 100, the value 100 passes and 101 is refused.
    if (value >= low && value <= high)
        return;
    throw j2534Error(device, ERR_INVALID_IOCTL_VALUE)
        << refused_value(parameter, value) + wfmt(L"Must be between %d and %d", low, high);
}

void check_config_list(cPassThruDevice* device, uint32_t parameter, uint32_t value, std::span<const uint32_t> values)
{
    for (uint32_t allowed : values) {
        if (allowed == value)
            return;
    }
    std::wstring text = refused_value(parameter, value) + L"Acceptable values: ";
    // Builds an English list: {0, 1} gives "0, and 1", and {1, 2, 3} gives "1, 2, and 3".
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            text += i + 1 == values.size() ? L", and " : L", ";
        text += std::to_wstring(values[i]);
    }
    throw j2534Error(device, ERR_INVALID_IOCTL_VALUE) << text;
}

void validate_pmsg(cPassThruChannel& channel, const cMsgSpec& spec, const PASSTHRU_MSG& message)
{
    // ProtocolID is checked first, so a message with the wrong protocol and a wrong size reports
    // ERR_MSG_PROTOCOL_ID.
    if (message.ProtocolID != spec.protocol_id)
        throw j2534Error(channel.device, ERR_MSG_PROTOCOL_ID)
            << wformat_of(L"ProtocolID must equal %s (was %s)", ProtocolId{spec.protocol_id},
                          ProtocolId{message.ProtocolID});
    // Inclusive limits: with a 4 to 12 spec, both 4 and 12 bytes pass.
    if (message.DataSize < spec.min_size || message.DataSize > spec.max_size)
        throw j2534Error(channel.device, ERR_INVALID_MSG)
            << wformat_of(L"DataSize must be between %d and %d (was %ld)", spec.min_size, spec.max_size,
                          message.DataSize);
}

uint32_t cPassThruChannelNormal::get_value(uint32_t value_id)
{
    return send_get_value(*device, address, value_id);
}

void cPassThruChannelNormal::set_value(uint32_t value_id, uint32_t value)
{
    send_set_value(*device, address, value_id, value);
}

void cPassThruChannelNormal::set_config(const SCONFIG& config)
{
    // Only pin parameters are handled here; protocol rows have already been tried through
    // set_config_of.
    if (!is_pin_parameter(config.Parameter))
        invalid_parameter(device, config.Parameter);
    refuse_pins_of_fixed_protocol(device, config.Parameter, protocol_id_);
    // Pins can be assigned only once; later attempts get ERR_CHANNEL_IN_USE.
    if (!pins.none())
        throw j2534Error(device, ERR_CHANNEL_IN_USE) << L"Channel is already assigned to pins";
    // The kind of resource depends on both the ProtocolID and the connect flags.
    const std::optional<cResourceSpec> spec = default_resource_for_protocol(protocol_id_, connect_flags);
    if (!spec)
        throw j2534Error(device, ERR_NOT_SUPPORTED)
            << wformat_of(L"Unknown or unsupported protocol %s", ProtocolId{protocol_id_});
    const std::optional<cPinPair> pair = pins_for(config.Parameter, config.Value);
    if (!pair)
        throw j2534Error(device, ERR_NOT_SUPPORTED)
            << wformat_of(config.Parameter == J1939_PINS ? L"J1939_PINS pins not supported %d"
                                                         : L"J1708_PINS pins not supported %d",
                          config.Value);
    // Checked before a resource is picked, so pins already held by another channel fail without
    // touching the device.
    if (pins_in_use(*device, pair->pin1, pair->pin2))
        throw j2534Error(device, ERR_PIN_IN_USE) << L"Another channel is already using these pins";
    // Picks a device address that fits the bus class, transceiver kind and protocol variant on
    // these pins.
    const std::optional<cValdraAddress> at = pick_free_resource(
        spec->bus_class, spec->transceiver_kind, spec->protocol_variant, pair->pin1, pair->pin2, *device);
    if (!at)
        throw j2534Error(device, ERR_NOT_SUPPORTED) << L"No resource available to satisfy this request";
    log_line(L"   Connecting J1962_PINS 0x%lx at %d", config.Value, baud_rate);
    // Opens the device channel, turns the pins on and registers the address; on any failure it
    // returns the channel to having no pins and no address.
    attach_device_channel(*at, *pair);
}

void cPassThruChannelNormal::get_config(SCONFIG& config)
{
    // The fixed-protocol refusal runs before every case, including the maker-defined values.
    refuse_pins_of_fixed_protocol(device, config.Parameter, protocol_id_);
    switch (config.Parameter) {
    case J1962_PINS:
        if (pins.pin1 >= highest_connector_pin)
            pin_not_set(device, config, L"J1962_PINS");
        // Pins 6 and 14 give 0x060E.
        config.Value = (pins.pin1 & 0xFF) << 8 | (pins.pin2 & 0xFF);
        return;
    case J1939_PINS:
        for (const cPinChoice& choice : j1939_choices) {
            if (choice.pins == pins) {
                config.Value = choice.value;
                return;
            }
        }
        // pin_not_set always throws, so this case never falls into the J1708 case.
        pin_not_set(device, config, L"J1939_PINS");
    case J1708_PINS:
        if (pins != j1708_choice.pins)
            pin_not_set(device, config, L"J1708_PINS");
        config.Value = j1708_choice.value;
        return;
    // Both maker-defined values are read live from the device on each call.
    case config_device_value_43:
        config.Value = send_get_value(*device, address, value_firmware_version);
        return;
    case config_device_value_42:
        config.Value = send_get_value(*device, address, value_bootloader_version);
        return;
    default:
        invalid_parameter(device, config.Parameter);
    }
}

namespace {

const cConfigParameter* row_of(std::span<const cConfigParameter> rows, uint32_t parameter,
                               const cConfigParameter* own)
{
    // The class's own row wins over the shared table for the same parameter; otherwise the table
    // is searched.
    return own != nullptr && own->parameter == parameter ? own : find_config_parameter(rows, parameter);
}

} // namespace

void cPassThruChannelNormal::get_config_of(std::span<const cConfigParameter> rows, SCONFIG& config,
                                           const cConfigParameter* own)
{
    if (const cConfigParameter* row = row_of(rows, config.Parameter, own)) {
        config.Value = read_config_parameter(*this, *row);
        return;
    }
    // The qualified call skips virtual dispatch. A derived get_config that calls get_config_of
    // would otherwise recurse into itself.
    cPassThruChannelNormal::get_config(config);
}

const cConfigParameter* cPassThruChannelNormal::set_config_of(std::span<const cConfigParameter> rows,
                                                              const SCONFIG& config,
                                                              const std::function<bool(uint32_t)>& rate_accepted,
                                                              const cConfigParameter* own)
{
    if (const cConfigParameter* row = row_of(rows, config.Parameter, own)) {
        // Returning the matched row lets the caller know which row handled the value; nullptr
        // means the common pin handling ran.
        write_config_parameter(*this, *row, config.Value, rate_accepted);
        return row;
    }
    // The qualified call avoids recursing into the derived set_config, for the same reason as in
    // get_config_of.
    cPassThruChannelNormal::set_config(config);
    return nullptr;
}

void cPassThruChannelNormal::dump(std::wostream& out)
{
    // The dump is written while a disconnect error is built, perhaps on a thread that holds the lock
    // already: then the tables are left out rather than waited for.
    std::unique_lock<std::mutex> tables(channel_lock, std::try_to_lock);
    out << wfmt(L"  chan[%d]: Protocol=%s\n", channel_id, ProtocolId{protocol_id_});
    if (tables.owns_lock()) {
        dump_filters(out, L"block", block_filters);
        dump_filters(out, L"pass", pass_filters);
    } else {
        out << L"    filters not shown: the channel is busy\n";
    }
    out << L"    Message buf has:\n";
    messageBuf.dump_stats(out);
    // Read without the table lock, so the loopback lines appear even when the filters are left
    // out.
    const bool looping = loopback.load() != 0;
    out << wfmt(L"      Loopback %s\n", looping ? L"enabled" : L"disabled");
    if (looping) {
        out << L"    Loopback buf has:\n";
        loopbackBuf.dump_stats(out);
    }
    // The periodic count, like the filters, is shown only when the lock was taken.
    if (tables.owns_lock())
        out << wfmt(L"    %d periodic messages\n", periodic_msgs.size());
}
