// K-line and J1850 VPW messages as the device puts them on the wire and reports them received: on
// the ISO 9141 and ISO 14230 transceivers the device adds the checksum byte (the byte sum modulo
// 256) unless the channel was opened with ISO9141_NO_CHECKSUM, whose messages carry their own; the
// echo-byte UART and the VPW transceiver add none (the VPW CRC is the transceiver's and not shown).
#pragma once
#include <cstddef>
#include <cstdint>

namespace vz::sim {

inline constexpr uint32_t no_checksum_flag = 0x200;

uint8_t kline_checksum(const uint8_t* data, size_t size);

// Whether the device adds a checksum byte to the messages of the channel at `resource`, opened with
// `connect_flags`, and reports it apart from the data of the frames it receives.
bool checksum_apart(uint8_t resource, uint32_t connect_flags);

} // namespace vz::sim
