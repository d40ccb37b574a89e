// Nodes on the simulated vehicle that stand for a vehicle's other units in tests and demonstrations.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/sim_vehicle.h"

namespace vz::sim {

// A node that a test drives: it puts frames on the bus and keeps what it hears.
class BusPeer : public BusNode, public std::enable_shared_from_this<BusPeer> {
public:
    // Made attached to `vehicle`; `detach` before the vehicle goes.
    static std::shared_ptr<BusPeer> attach(SimVehicle& vehicle);
    void detach();

    bool send(NetworkId network, const CanFrame& frame);
    void send_serial(NetworkId network, SerialBytes bytes);
    std::vector<BusRecord> heard() const;
    bool wait_heard(size_t count, std::chrono::milliseconds timeout) const;
    void clear();

    void receive(NetworkId network, const CanFrame& frame) override;
    void receive_serial(NetworkId network, SerialBytes bytes) override;

private:
    explicit BusPeer(SimVehicle& vehicle) : vehicle_(vehicle) {}

    SimVehicle& vehicle_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<BusRecord> heard_;
};

// Answers every frame with identifier `request_id` on `network` by a frame with identifier
// `request_id` + 8 and the same width and data bytes.
class AnsweringPeer : public BusNode {
public:
    AnsweringPeer(SimVehicle& vehicle, NetworkId network, uint32_t request_id, bool extended);
    void receive(NetworkId network, const CanFrame& frame) override;

private:
    SimVehicle& vehicle_;
    const NetworkId network_;
    const uint32_t request_id_;
    const bool extended_;
};

// Puts one frame on a network every `interval`, on a thread of its own, from `start` until destruction.
class PeriodicNode : public BusNode {
public:
    PeriodicNode(SimVehicle& vehicle, NetworkId network, CanFrame frame, std::chrono::milliseconds interval);
    PeriodicNode(const PeriodicNode&) = delete;
    PeriodicNode& operator=(const PeriodicNode&) = delete;
    ~PeriodicNode() override;
    void start();
    void receive(NetworkId, const CanFrame&) override {}

private:
    SimVehicle& vehicle_;
    const NetworkId network_;
    const CanFrame frame_;
    const std::chrono::milliseconds interval_;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread worker_;
};

} // namespace vz::sim
