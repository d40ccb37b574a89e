// What the protocol classes share of GET_CONFIG and SET_CONFIG: the device value commands of a
// channel (device_commands.h), the range and list checks of a parameter's value with their error texts, and the common
// check of a message's ProtocolID and DataSize.
#pragma once
#include <cstdint>
#include <map>
#include <ostream>
#include <span>

#include "passthru/common/msg_view.h"
#include "passthru/common/valdra_address.h"
#include "passthru/device/device_commands.h"
#include "velkqx32.h"

class cPassThruChannel;
class cPassThruDevice;
struct cMsgFilter;

// Maker-defined read-only parameters that read device values of the channel's device channel.
inline constexpr uint32_t config_device_value_43 = 0x1000D;
inline constexpr uint32_t config_device_value_42 = 0x1000E;

// What one kind of message of a protocol may be.
struct cMsgSpec {
    uint32_t min_size = 0;
    uint32_t max_size = 0;
    uint32_t protocol_id = 0;
};

// J1962_PINS, J1939_PINS or J1708_PINS: the parameters that choose a channel's pins.
bool is_pin_parameter(uint32_t parameter);
// The refusal of a parameter that the channel does not take.
[[noreturn]] void invalid_parameter(cPassThruDevice* device, uint32_t parameter);

// ERR_INVALID_IOCTL_VALUE unless low <= value <= high.
void check_config_range(cPassThruDevice* device, uint32_t parameter, uint32_t value, uint32_t low, uint32_t high);
// ERR_INVALID_IOCTL_VALUE unless the value is one of `values`.
void check_config_list(cPassThruDevice* device, uint32_t parameter, uint32_t value, std::span<const uint32_t> values);

// ProtocolID first, then DataSize; TxFlags are the protocol class's business.
void validate_pmsg(cPassThruChannel& channel, const cMsgSpec& spec, const cMsgRef& message);

// The dump's lines of a channel's PASS or BLOCK filters: the count, then each filter's id, mask and pattern.
void dump_filters(std::wostream& out, const wchar_t* kind, const std::map<uint32_t, cMsgFilter>& filters);
