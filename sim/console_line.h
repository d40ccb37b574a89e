// The bus console's lines: one frame per line, the network's name, a blank, the frame.
//   can6-14 7E0#0322F190      CAN: identifier (3 hex digits for 11 bits, 8 for 29 bits), '#', 0 to 8
//                             data bytes in hex
//   kline7 686AF10100C4       K-line: the message's bytes as on the wire, its checksum byte included
//   vpw2 686AF10100           J1850 VPW: the message's bytes, without the CRC
//   repeat N <line>           N copies of the frame back to back (N 1 to 100,000,000)
// A client may write hex in either case; the console writes upper case. A trailing CR is ignored, and
// so is an empty line.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sim/can_frame.h"
#include "sim/sim_vehicle.h"
#include "sim/vehicle_network.h"

namespace vz::sim {

inline constexpr size_t console_repeat_max = 100'000'000;

struct ConsoleLine {
    enum class Kind { empty, frame, error } kind = Kind::empty;
    NetworkId network{};
    // On a CAN network.
    CanFrame frame{};
    // On a K-line or VPW network: 1 to `serial_frame_max` bytes.
    std::vector<uint8_t> bytes{};
    size_t count = 1;
    // For an error: the reason, as the console answers "error <reason>".
    std::string reason{};
};

ConsoleLine parse_console_line(std::string_view line);

// The line of a frame, with its LF: "can6-14 7E0#0322F190\n". Writes into `out` (which it clears),
// so that a reused string costs no allocation per frame.
void format_console_line(NetworkId network, const CanFrame& frame, std::string& out);
// The line of a K-line or VPW frame: "kline7 686AF10100C4\n".
void format_console_line(NetworkId network, SerialBytes bytes, std::string& out);

} // namespace vz::sim
