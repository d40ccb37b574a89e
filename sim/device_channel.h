// What the simulated firmware keeps for one device channel: its settings and values, its tables
// (0 PASS and 1 BLOCK filters, 2 flow-control filters, 4 periodic and 5 repeat messages), its
// transmit queue and its statistics.
#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include <optional>

#include "passthru/protocol/table_bodies.h"
#include "sim/can_frame.h"
#include "sim/iso15765_state.h"
#include "sim/transmit_script.h"

namespace vz::sim {

using SimClock = std::chrono::steady_clock;

inline constexpr uint32_t can_29bit_flag = 0x100; // TxFlags and receive status of a 29-bit frame

// Table 0 or 1: the frame's bytes (identifier most significant first, then the data) match when
// (byte AND mask) equals (pattern AND mask) over the pattern's size and the 29-bit flags agree.
struct FilterEntry {
    uint32_t tx_flags = 0;
    std::vector<uint8_t> mask;
    std::vector<uint8_t> pattern;
};

// Table 2 (its use comes with the ISO 15765 transport); an entry shorter than its layout is kept
// without a filter and never matches.
struct FlowControlEntry {
    std::optional<wire::cFlowFilterAddRequest> filter;
};

struct PeriodicEntry {
    uint32_t interval_ms = 0;
    uint32_t tx_flags = 0;
    std::vector<uint8_t> data;
    SimClock::time_point due{};
};

// Sent every interval until a received frame matches its mask and pattern.
struct RepeatEntry {
    uint32_t interval_ms = 0;
    uint32_t tx_flags = 0;
    uint32_t condition = 0;
    std::vector<uint8_t> data;
    std::vector<uint8_t> pattern;
    std::vector<uint8_t> mask;
    bool running = true;
    SimClock::time_point due{};
};

// One message of a write, waiting in the transmit queue.
struct QueuedMessage {
    uint16_t tid = 0;
    uint16_t index = 0; // min_tID: its position from the end of the write, the last one 1
    uint32_t tx_flags = 0;
    std::vector<uint8_t> data;
    // Its Timeout runs out here (none for Timeout 0).
    bool expires = false;
    SimClock::time_point expiry{};
};

// The statistics that cIoctl 9 returns (eight u32 at reply byte 20).
struct CanStatistics {
    uint32_t frames_sent = 0;
    uint32_t frames_received = 0;
    uint32_t frames_passed = 0; // received and let through the filters
    uint32_t transmit_failures = 0;
    uint32_t bus_off_count = 0;
    uint32_t transmit_error_counter = 0;
    uint32_t receive_error_counter = 0;
    uint32_t queue_high_water = 0;
};

struct DeviceChannel {
    uint32_t connect_flags = 0;
    uint32_t baud_rate = 0;
    // Values set at the channel's address; the ones not set read as `FirmwareState::channel_value` says.
    std::map<uint32_t, uint32_t> values{};

    std::map<uint32_t, FilterEntry> pass_filters{};  // by hdev
    std::map<uint32_t, FilterEntry> block_filters{}; // by hdev
    std::map<uint32_t, FlowControlEntry> flow_control_filters{};
    std::map<uint32_t, PeriodicEntry> periodic{};
    std::map<uint32_t, RepeatEntry> repeat{};
    uint32_t next_hdev = 1;

    std::deque<QueuedMessage> transmit_queue{};
    // When the channel may put its next frame on the bus (a bus time per message, a separation time).
    SimClock::time_point bus_free{};
    // The write under way (its message of index 1 not yet taken) and what a test planned for it.
    uint16_t write_tid = 0;
    bool write_open = false;
    std::optional<TransmitPlan> write_plan{};
    // Its answer was another status than 256: its messages are dropped.
    bool write_refused = false;
    // One of its messages failed: the others are dropped without a report.
    bool write_failed = false;
    // Messages of the write queued so far.
    uint32_t write_queued = 0;
    // After a 257: the index the resend starts with; lower indexes of the write are dropped until then.
    uint16_t awaiting_resend_index = 0;

    CanStatistics statistics{};

    // ISO 15765 resources: the transport's state.
    IsoTransportState iso{};
    // A raw-CAN companion that works for its open ISO 15765 resource without having been opened.
    bool implicit_companion = false;
};

} // namespace vz::sim
