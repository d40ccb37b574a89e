/*
 * Reads and writes one configuration parameter through its table row. find_config_parameter picks
 * the row. write_config_parameter first runs the row's check and then stores the value, either in
 * the channel's LOOPBACK switch or as a device value through set_value. read_config_parameter
 * takes the same two paths back through get_value.
 */
#include "passthru/channels/config_parameters.h"

#include <algorithm>

#include "passthru/channels/channel_config.h"
#include "passthru/common/errors.h"
#include "passthru/common/format.h"
#include "passthru/device/channel_base.h"
#include "passthru/protocol/iso15765_stmin.h"

namespace {

// A range_or_ffff row accepts this value without a range check.
constexpr uint32_t no_value_override = 0xFFFF;

// Returns when the value is accepted, and otherwise throws through the check helpers or, for the
// data rate, ERR_INVALID_IOCTL_VALUE.
void check_value(cPassThruChannel& channel, const cConfigParameter& row, uint32_t value,
                 const std::function<bool(uint32_t)>& rate_accepted)
{
    switch (row.check) {
    case ValueCheck::any:
        return;
    case ValueCheck::range:
        return check_config_range(channel.device, row.parameter, value, row.low, row.high);
    case ValueCheck::range_or_ffff:
        if (value == no_value_override)
            return;
        return check_config_range(channel.device, row.parameter, value, row.low, row.high);
    case ValueCheck::stmin:
        // A value up to longest_stmin_ms counts as milliseconds. Anything above it must lie in the
        // microsecond step range, so a value between the two ranges is refused.
        if (value <= iso15765::longest_stmin_ms)
            return check_config_range(channel.device, row.parameter, value, 0, iso15765::longest_stmin_ms);
        return check_config_range(channel.device, row.parameter, value, iso15765::shortest_stmin_step,
                                  iso15765::longest_stmin_step);
    case ValueCheck::list:
        return check_config_list(channel.device, row.parameter, value, row.list);
    case ValueCheck::data_rate:
        // The data rate rule belongs to the caller, which passes it in as a predicate.
        if (!rate_accepted(value))
            throw j2534Error(channel.device, ERR_INVALID_IOCTL_VALUE) << wformat_of(L"Invalid baudrate %d", value);
        return;
    }
}

} // namespace

// Linear scan that returns the first row with the parameter, or null when the table has none.
const cConfigParameter* find_config_parameter(std::span<const cConfigParameter> table, uint32_t parameter)
{
    const auto row =
        std::find_if(table.begin(), table.end(), [&](const cConfigParameter& r) { return r.parameter == parameter; });
    return row == table.end() ? nullptr : &*row;
}

uint32_t read_config_parameter(cPassThruChannel& channel, const cConfigParameter& row)
{
    // Returns 1 for any nonzero switch state, so GET_CONFIG always reports 0 or 1.
    if (row.store == ValueStore::loopback)
        return channel.loopback.load() != 0 ? 1 : 0;
    return channel.get_value(row.value_id);
}

void write_config_parameter(cPassThruChannel& channel, const cConfigParameter& row, uint32_t value,
                            const std::function<bool(uint32_t)>& rate_accepted)
{
    // A refused value throws here, so nothing is stored and the device is not asked.
    check_value(channel, row, value, rate_accepted);
    if (row.store == ValueStore::loopback) {
        // Stored as 0 or 1. LOOPBACK's list check has already refused anything other than those
        // two.
        channel.loopback.store(value != 0 ? 1 : 0);
        return;
    }
    // The rate given at connect stays the channel's: the device channel is told only.
    channel.set_value(row.value_id, value);
}
