// What the ISO 15765 transport of a device channel keeps between frames: the segmented message it is
// sending with the peer's flow control, the first frames it answered and is receiving the rest of,
// and the flow-control frames it still owes.
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

namespace vz::sim {

struct IsoTransmit {
    enum class Phase : uint8_t { idle, awaiting_flow_control, sending };
    Phase phase = Phase::idle;
    uint16_t tid = 0;
    uint16_t index = 0;
    uint32_t tx_flags = 0;
    std::vector<uint8_t> data; // identifier (and address byte), then the payload
    size_t sent = 0;           // payload bytes on the bus so far
    uint8_t sequence = 1;
    uint32_t flow_hdev = 0;    // the flow-control filter whose identifiers the transfer uses
    uint32_t block_left = 0;   // consecutive frames before the next flow control; 0 = no limit
    bool unlimited = true;
    std::chrono::microseconds separation{0};
    std::chrono::steady_clock::time_point due{}; // the next frame, or the flow control's deadline
    uint32_t waits = 0;
    // The message's Timeout ends the transfer here, wherever it is (none for Timeout 0).
    bool expires = false;
    std::chrono::steady_clock::time_point expiry{};
};

// A segmented message the device receives for a flow-control filter.
struct IsoReceive {
    uint32_t left = 0;          // payload bytes still to come
    uint32_t block_count = 0;   // consecutive frames since the last flow control
    std::chrono::steady_clock::time_point deadline{};
};

struct IsoTransportState {
    IsoTransmit transmit;
    std::map<uint32_t, IsoReceive> receiving; // by the filter's hdev
    std::vector<uint32_t> flow_controls_due;  // hdevs of filters that owe the peer a flow control
};

} // namespace vz::sim
