// The K-line, J1850 VPW and echo-byte control units of a vehicle, as nodes on its K-line and VPW
// networks (`velksim --ecu KIND:NETWORK`). K-line frames carry their checksum byte: a unit takes a
// request only with the right one and sends its answers with theirs.
//   iso9141    five-baud at 0x33: sync 0x55, key bytes 0x08 0x08, then the inverted address;
//              68 6A F1 01 00 -> 48 6B 10 41 00 BE 3E B8 11, TesterPresent 68 6A F1 3E -> 48 6B 10 7E,
//              any other service -> 48 6B 10 7F <service> 11
//   iso14230   fast init: StartCommunication C1 33 F1 81 -> 83 F1 10 C1 EF 8F; five-baud at 0x33:
//              key bytes 0x8F 0xE9; requests to 0x33: C2 33 F1 01 00 -> 86 F1 10 41 00 BE 3E B8 11,
//              TesterPresent C1 33 F1 3E -> 81 F1 10 7E (none for 3E 02), StartCommunication again
//              as at the fast init, any other service -> 83 F1 10 7F <service> 11
//   vpw        68 6A F1 01 00 -> 48 6B 10 41 00 BE 3E B8 11
//   echo-byte  five-baud at 0x33: key bytes 0x8F 0xE9 (bit 7 their parity); then its start-up blocks
//              [length, counter, title, data..., 03], each waiting up to 500 ms for the tester's
//              acknowledge [03, counter + 1, 09, 03], and its own acknowledge to end them; after that
//              it acknowledges every block of the tester with the next counter.
// The units answer requests without an initialisation first. Answers leave from the vehicle's own
// thread, never from the sender's.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "sim/sim_vehicle.h"

namespace vz::sim {

enum class SerialUnitKind : uint8_t { iso9141, iso14230, vpw, echo_byte };

inline constexpr uint8_t serial_unit_address = 0x33;
// How long the echo-byte unit waits for the tester's acknowledge of each of its blocks.
inline constexpr std::chrono::milliseconds echo_byte_ack_wait{500};

class SerialControlUnit : public BusNode, public std::enable_shared_from_this<SerialControlUnit> {
public:
    // Made attached to `vehicle` on `network` (of the kind's network kind); `detach` before the
    // vehicle goes. `ack_wait` is the echo-byte unit's wait for each acknowledge.
    static std::shared_ptr<SerialControlUnit> attach(SimVehicle& vehicle, SerialUnitKind kind, NetworkId network,
                                                     std::chrono::milliseconds ack_wait = echo_byte_ack_wait);
    void detach();

    void receive(NetworkId, const CanFrame&) override {}
    void receive_serial(NetworkId network, SerialBytes bytes) override;
    std::optional<FiveBaudAnswer> five_baud_wake_up(NetworkId network, uint8_t address) override;
    bool fast_wake_up(NetworkId network, SerialBytes start, std::vector<uint8_t>& answer) override;

    // The echo-byte unit's start-up blocks, without the acknowledge that ends them.
    static std::vector<std::vector<uint8_t>> echo_byte_start_blocks();

private:
    SerialControlUnit(SimVehicle& vehicle, SerialUnitKind kind, NetworkId network, std::chrono::milliseconds ack_wait)
        : vehicle_(vehicle), kind_(kind), network_(network), ack_wait_(ack_wait)
    {
    }
    bool kline() const { return network_.kind == NetworkKind::kline; }
    // The frame of a message: with its checksum byte on a K-line.
    std::vector<uint8_t> frame_of(std::span<const uint8_t> message) const;
    // The message of a frame; none for a K-line frame with a wrong checksum byte.
    std::optional<std::span<const uint8_t>> message_of(SerialBytes frame) const;
    void send_later(std::vector<uint8_t> frame, std::chrono::milliseconds delay);
    void echo_byte_block(std::span<const uint8_t> block);
    // Sends start-up block `next_block_` or, after the last, the unit's acknowledge; the caller holds
    // `mutex_`.
    void echo_byte_send_next(std::chrono::milliseconds delay);

    SimVehicle& vehicle_;
    const SerialUnitKind kind_;
    const NetworkId network_;
    const std::chrono::milliseconds ack_wait_;

    // The echo-byte unit's exchange.
    enum class EchoState : uint8_t { idle, starting, talking };
    std::mutex mutex_;
    EchoState echo_state_ = EchoState::idle;
    size_t next_block_ = 0;
    uint8_t counter_ = 0; // of the unit's last block
    std::chrono::steady_clock::time_point ack_deadline_{};
};

// A unit on the vehicle for as long as this lives (a test's, a program's run).
class AttachedSerialUnit {
public:
    AttachedSerialUnit(SimVehicle& vehicle, SerialUnitKind kind, NetworkId network,
                       std::chrono::milliseconds ack_wait = echo_byte_ack_wait)
        : unit_(SerialControlUnit::attach(vehicle, kind, network, ack_wait))
    {
    }
    AttachedSerialUnit(const AttachedSerialUnit&) = delete;
    AttachedSerialUnit& operator=(const AttachedSerialUnit&) = delete;
    ~AttachedSerialUnit() { unit_->detach(); }

private:
    std::shared_ptr<SerialControlUnit> unit_;
};

} // namespace vz::sim
