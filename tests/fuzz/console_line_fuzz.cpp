// The bus console's line parser: any line a client may write. A line read as a frame (CAN, K-line or
// VPW), written back as the console writes frames, must read as the same frame.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sim/console_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const vz::sim::ConsoleLine line = vz::sim::parse_console_line(text);
    switch (line.kind) {
    case vz::sim::ConsoleLine::Kind::frame: {
        if (line.count == 0 || line.count > vz::sim::console_repeat_max)
            std::abort();
        const bool can = line.network.kind == vz::sim::NetworkKind::can;
        if (can ? line.frame.length > vz::sim::can_data_max
                : line.bytes.empty() || line.bytes.size() > vz::sim::serial_frame_max)
            std::abort();
        std::string written;
        if (can)
            vz::sim::format_console_line(line.network, line.frame, written);
        else
            vz::sim::format_console_line(line.network, vz::sim::SerialBytes(line.bytes), written);
        if (written.empty() || written.back() != '\n')
            std::abort();
        written.pop_back();
        const vz::sim::ConsoleLine again = vz::sim::parse_console_line(written);
        if (again.kind != vz::sim::ConsoleLine::Kind::frame || !(again.network == line.network) || again.count != 1 ||
            (can ? !(again.frame == line.frame) : again.bytes != line.bytes))
            std::abort();
        break;
    }
    case vz::sim::ConsoleLine::Kind::error:
        if (line.reason.empty())
            std::abort();
        break;
    case vz::sim::ConsoleLine::Kind::empty:
        break;
    }
    return 0;
}
