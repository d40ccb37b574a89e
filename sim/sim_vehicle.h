// The simulated vehicle: the networks behind every device that one simulator serves, as if all were
// plugged into the same car. Nodes (device channels, bus console clients, peers that tests drive) put
// frames on a network; every other node on it receives them.
//
// Frames run as fast as the senders put them: nothing is paced to the bit rate. Delivery happens on
// the sender's thread, without any lock of the vehicle held, so a node may answer from `receive`;
// recorders hear each frame before any node does.
// Every CAN frame is acknowledged (some node always listens) unless a test turns that off.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "sim/can_frame.h"
#include "sim/deferred_actions.h"
#include "sim/vehicle_network.h"

namespace vz::sim {

// A frame on a K-line or J1850 VPW network: its bytes as on the wire (a K-line message with its
// checksum byte; a VPW message without the CRC, which is the transceiver's).
using SerialBytes = std::span<const uint8_t>;
// The longest K-line message and its checksum byte.
inline constexpr size_t serial_frame_max = 4128 + 1;

// What a control unit answers a tester's five-baud address with: the sync byte and the two key bytes.
// It then answers the tester's inverted second key byte with its inverted address.
struct FiveBaudAnswer {
    uint8_t sync = 0x55;
    uint8_t key_bytes[2] = {};
};

// Something on the vehicle's networks. Attached nodes hear every network; each picks what it is on.
class BusNode {
public:
    virtual ~BusNode() = default;
    // A frame that another node put on `network`. Runs on the sender's thread; it may put frames on
    // the bus itself, but must not wait for another thread that puts frames.
    virtual void receive(NetworkId network, const CanFrame& frame) = 0;
    // The same for a K-line or VPW frame; most nodes are on CAN only.
    virtual void receive_serial(NetworkId, SerialBytes) {}
    // A break on a K-line: the line held low for longer than a byte, as the wake-up pattern of a
    // fast initialisation holds it.
    virtual void receive_break(NetworkId) {}
    // The network went bus-off (true) or recovered (false).
    virtual void bus_state_changed(NetworkId, bool /*bus_off*/) {}
    // A tester's initialisations on a K-line, asked of every node until one answers (a control unit
    // there). Run on the tester's thread; they must not put frames on the bus from it.
    virtual std::optional<FiveBaudAnswer> five_baud_wake_up(NetworkId, uint8_t /*address*/) { return std::nullopt; }
    // Fast initialisation: the wake-up pattern, then `start` (with its checksum byte); true with the
    // answer's bytes (with theirs) in `answer`.
    virtual bool fast_wake_up(NetworkId, SerialBytes /*start*/, std::vector<uint8_t>& /*answer*/) { return false; }
};

// What records the bus (the bus console): it hears every frame, its own too, at the moment the frame
// goes on the network and in the bus's order, which the vehicle holds meanwhile. So it must be quick,
// and must neither put frames on the bus nor wait for a thread that does.
class BusRecorder {
public:
    virtual ~BusRecorder() = default;
    // `sender`: the node that put the frame there (null: the tests').
    virtual void record(NetworkId network, const CanFrame& frame, const BusNode* sender) = 0;
    virtual void record_serial(NetworkId network, SerialBytes bytes, const BusNode* sender) = 0;
};

// One frame as it went on a network, for tests.
struct BusRecord {
    std::chrono::steady_clock::time_point time;
    NetworkId network;
    CanFrame frame;
    // The node that sent it; null for a frame the test put on the bus through the vehicle.
    const BusNode* sender = nullptr;
    // On a K-line or VPW network: the frame's bytes (`frame` is unused).
    std::vector<uint8_t> bytes{};
};

struct SimVehicleOptions {
    // Keeps every frame for `bus_log`; a long-running server turns it off.
    bool log_frames = true;
};

class SimVehicle {
public:
    explicit SimVehicle(SimVehicleOptions options = {});
    SimVehicle(const SimVehicle&) = delete;
    SimVehicle& operator=(const SimVehicle&) = delete;
    // Drops the timed injections not yet made (waiting for one being made).
    ~SimVehicle();

    // Nodes hear every network from `attach` until `detach`; a delivery already under way may still
    // reach a node just detached, so a node stays valid as long as the shared pointer lives.
    void attach(std::shared_ptr<BusNode> node);
    void detach(const BusNode* node);
    // A recorder hears the frames from `add_recorder` until `remove_recorder` returns.
    void add_recorder(BusRecorder& recorder);
    void remove_recorder(const BusRecorder& recorder);

    // Puts `frame` on `network` as `sender`'s frame (null: another node's, the tests'): every other
    // attached node receives it. False, with nothing sent, when the network is bus-off.
    bool transmit(NetworkId network, const CanFrame& frame, const BusNode* sender = nullptr);
    // `count` copies back to back.
    void transmit_repeated(NetworkId network, const CanFrame& frame, size_t count, const BusNode* sender = nullptr);
    // A K-line or VPW frame (1 to `serial_frame_max` bytes) on `network`, as `transmit` does.
    void transmit_serial(NetworkId network, SerialBytes bytes, const BusNode* sender = nullptr);
    // The initialisations of a tester (`sender`) on a K-line: the first node that answers is the unit.
    // A fast initialisation's wake-up pattern is a break for every other node; its start message and
    // answer go on the network as frames, both heard by every node but the tester and the unit.
    std::optional<FiveBaudAnswer> five_baud_wake_up(NetworkId network, uint8_t address, const BusNode* sender);
    bool fast_wake_up(NetworkId network, SerialBytes start, std::vector<uint8_t>& answer, const BusNode* sender);
    // `count` copies after `delay`, from the vehicle's own thread.
    void inject_after(std::chrono::milliseconds delay, NetworkId network, const CanFrame& frame, size_t count = 1);
    // Runs `action` after `delay` on the vehicle's own thread, after the actions posted before it;
    // for a test that unplugs a device or puts a frame on the bus while the library waits.
    void run_after(std::chrono::microseconds delay, std::function<void()> action);
    // Drops the timed actions not yet run and waits for one being run; later ones are dropped. An owner
    // that ends calls it first, so that no action holds the last hold of what goes after.
    void stop_timed_actions();

    // Whether some node acknowledges CAN frames on `network` (default true). Without acknowledgement
    // a device channel's frame does not go on the bus and its message fails with 260.
    void set_acknowledged(NetworkId network, bool acknowledged);
    bool acknowledged(NetworkId network) const;
    // Bus-off: every device channel on the network gets indication 282; while it lasts, frames of
    // device channels fail with 261 and nothing goes on the network.
    void set_bus_off(NetworkId network, bool bus_off);
    bool bus_off(NetworkId network) const;

    // Every frame that went on a network since the last clear, in the bus's order.
    std::vector<BusRecord> bus_log() const;
    size_t bus_log_size() const;
    // Waits until the log holds at least `count` frames, at most `timeout`.
    bool wait_for_bus_frames(size_t count, std::chrono::milliseconds timeout) const;
    void clear_bus_log();

private:
    using NodeList = std::vector<std::shared_ptr<BusNode>>;
    std::shared_ptr<const NodeList> nodes() const;
    // A frame goes on the network: logged and recorded, in the bus's order.
    void put_on_bus(NetworkId network, const CanFrame* frame, SerialBytes bytes, const BusNode* sender);
    // Delivers a serial frame to every node but `sender` and `also_not`.
    void deliver_serial(NetworkId network, SerialBytes bytes, const BusNode* sender, const BusNode* also_not);

    const SimVehicleOptions options_;

    mutable std::mutex nodes_mutex_;
    std::shared_ptr<const NodeList> nodes_ = std::make_shared<const NodeList>();

    mutable std::mutex state_mutex_;
    std::set<NetworkId> unacknowledged_;
    std::set<NetworkId> bus_off_;

    // The bus's order: held while a frame is logged and recorded.
    mutable std::mutex log_mutex_;
    mutable std::condition_variable logged_;
    std::vector<BusRecord> log_;
    std::vector<BusRecorder*> recorders_;

    // Last: its thread ends before the rest goes.
    DeferredActions later_;
};

} // namespace vz::sim
