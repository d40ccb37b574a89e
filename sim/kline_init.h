// The device's two K-line initialisations (cIoctl sub-ids 0 and 1) as the control units of the
// design answer them. Until the K-line units sit on the vehicle's networks, the unit is the one of
// the device channel's resource:
//   resources 3 and 25 (ISO 9141)   five-baud at 0x33: sync 0x55, key bytes 0x08 0x08;
//   resources 4 and 26 (ISO 14230)  five-baud at 0x33: key bytes 0x8F 0xE9; fast init with the
//                                   StartCommunication C1 33 F1 81 answered by 83 F1 10 C1 EF 8F;
//   resource 13 (echo-byte UART)    five-baud at 0x33: key bytes 0x8F 0xE9 (bit 7 their parity).
// Five-baud reply: status 0 and count 6 with [address, sync, key 1, key 2, ~key 2, ~address]; another
// address: status 520 with count 1 (only the address went out). Fast init reply: status 0 and, when
// a response is wanted, the answer as one inbound data body (its checksum byte added unless the
// channel was opened with ISO9141_NO_CHECKSUM) from byte 20; no answer: status 520. Sub-ids 0 and 1
// at any other resource: 1.
#pragma once
#include <cstdint>
#include <vector>

#include "sim/command_context.h"

namespace vz::sim {

inline constexpr uint32_t ioctl_five_baud_init = 0;
inline constexpr uint32_t ioctl_fast_init = 1;
inline constexpr int32_t status_init_timeout = 520;

// The K-line checksum: the byte sum modulo 256.
uint8_t kline_checksum(const uint8_t* data, size_t size);

Outcome five_baud_init_command(const Request& r, Reply& reply);
Outcome fast_init_command(const FirmwareState& s, const DeviceChannel& channel, const Request& r, Reply& reply);

} // namespace vz::sim
