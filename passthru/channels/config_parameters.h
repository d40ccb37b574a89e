// The configuration parameters of the protocol classes in one form: a row per parameter that a class
// takes, naming where the value is kept (a device value of the channel's device channel, or the
// library's LOOPBACK switch) and how SET_CONFIG checks it. A parameter without a row in the class's
// table goes on to the common ones (pins, the maker's read-only values), which refuse the rest.
#pragma once
#include <cstdint>
#include <functional>
#include <span>

#include "passthru/protocol/wire_protocol.h"
#include "velkqx32.h"

class cPassThruChannel;

inline constexpr uint32_t config_off_or_on[] = {0, 1};

enum class ValueCheck : uint8_t {
    any,
    range,         // low to high
    range_or_ffff, // low to high, or 0xFFFF for no override
    stmin,         // 0 to 127 ms, or the 100 to 900 microsecond steps 0xF1 to 0xF9
    list,          // one of `list`
    data_rate,     // the class's data rate rule
};

enum class ValueStore : uint8_t {
    device_value, // cGetValue and cSetValue of `value_id`
    loopback,     // the channel's LOOPBACK switch, read back as 0 or 1
};

struct cConfigParameter {
    uint32_t parameter = 0;
    ValueStore store = ValueStore::device_value;
    uint32_t value_id = 0;
    ValueCheck check = ValueCheck::range;
    uint32_t low = 0;
    uint32_t high = 0xFFFF;
    std::span<const uint32_t> list{};
};

// DATA_RATE: a device value, checked by the class's rule.
inline constexpr cConfigParameter data_rate_parameter{
    .parameter = DATA_RATE, .value_id = wire::value_data_rate, .check = ValueCheck::data_rate};
// LOOPBACK: kept by the library, 0 or 1.
inline constexpr cConfigParameter loopback_parameter{
    .parameter = LOOPBACK, .store = ValueStore::loopback, .check = ValueCheck::list, .list = config_off_or_on};

// The row of `parameter`, null when the table has none.
const cConfigParameter* find_config_parameter(std::span<const cConfigParameter> table, uint32_t parameter);

// GET_CONFIG of the row's value.
uint32_t read_config_parameter(cPassThruChannel& channel, const cConfigParameter& row);
// SET_CONFIG: the row's check (a refused value throws ERR_INVALID_IOCTL_VALUE), then the value is kept.
void write_config_parameter(cPassThruChannel& channel, const cConfigParameter& row, uint32_t value,
                            const std::function<bool(uint32_t)>& rate_accepted);
