// The kinds of link a device is reached by: the device object's `link_type` and the device entry's.
#pragma once
#include <cstdint>

inline constexpr uint32_t link_kind_usb = 0;
inline constexpr uint32_t link_kind_bluetooth_socket = 1;
inline constexpr uint32_t link_kind_bluetooth_serial_port = 2;

inline constexpr bool is_bluetooth_link(uint32_t link_kind)
{
    return link_kind == link_kind_bluetooth_socket || link_kind == link_kind_bluetooth_serial_port;
}
