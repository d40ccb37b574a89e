// The addresses and pins the tests give their channels on the device: a CAN and a K-line channel.
#pragma once
#include "passthru/common/valdra_address.h"
#include "passthru/device/channel_base.h"

namespace vz::test {

inline constexpr cValdraAddress can_address{1, 5};
inline constexpr cValdraAddress kline_address{1, 3};
inline constexpr cPinPair can_pins{6, 14};

} // namespace vz::test
