// The bus console's lines: one frame per line, the network's name, a blank, the frame.
//   can6-14 7E0#0322F190      CAN: identifier (3 hex digits for 11 bits, 8 for 29 bits), '#', 0 to 8
//                             data bytes in hex
//   repeat N <line>           N copies of the frame back to back (N 1 to 100,000,000)
// A client may write hex in either case; the console writes upper case. A trailing CR is ignored, and
// so is an empty line.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "sim/can_frame.h"
#include "sim/vehicle_network.h"

namespace vz::sim {

inline constexpr size_t console_repeat_max = 100'000'000;

struct ConsoleLine {
    enum class Kind { empty, frame, error } kind = Kind::empty;
    NetworkId network{};
    CanFrame frame{};
    size_t count = 1;
    // For an error: the reason, as the console answers "error <reason>".
    std::string reason{};
};

ConsoleLine parse_console_line(std::string_view line);

// The line of a frame, with its LF: "can6-14 7E0#0322F190\n". Writes into `out` (which it clears),
// so that a reused string costs no allocation per frame.
void format_console_line(NetworkId network, const CanFrame& frame, std::string& out);

} // namespace vz::sim
