/*
 * Provides test nodes for the simulated vehicle. `BusPeer` stores each CAN frame or serial chunk
 * it hears with a timestamp under a mutex and wakes any waiters. `AnsweringPeer` replies to
 * matching requests with identifier +8. `PeriodicNode` transmits one frame on its own thread at
 * fixed deadlines until it is destroyed.
 */
#include "sim/bus_peers.h"

namespace vz::sim {

std::shared_ptr<BusPeer> BusPeer::attach(SimVehicle& vehicle)
{
    // The constructor is private, so `attach` is the only way to make a peer, and the vehicle
    // receives the shared pointer.
    std::shared_ptr<BusPeer> peer(new BusPeer(vehicle));
    vehicle.attach(peer);
    return peer;
}

void BusPeer::detach()
{
    vehicle_.detach(this);
}

bool BusPeer::send(NetworkId network, const CanFrame& frame)
{
    return vehicle_.transmit(network, frame, this);
}

void BusPeer::send_serial(NetworkId network, SerialBytes bytes)
{
    vehicle_.transmit_serial(network, bytes, this);
}

void BusPeer::receive_serial(NetworkId network, SerialBytes bytes)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // A serial record leaves the frame default and carries its own copy of the bytes.
        heard_.push_back({std::chrono::steady_clock::now(), network, {}, nullptr,
                          std::vector<uint8_t>(bytes.begin(), bytes.end())});
    }
    changed_.notify_all();
}

void BusPeer::receive(NetworkId network, const CanFrame& frame)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        heard_.push_back({std::chrono::steady_clock::now(), network, frame, nullptr});
    }
    changed_.notify_all();
}

std::vector<BusRecord> BusPeer::heard() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return heard_;
}

bool BusPeer::wait_heard(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> guard(mutex_);
    // The count is the total heard since the last `clear`, not the number of new records; it
    // returns false on timeout.
    return changed_.wait_for(guard, timeout, [&] { return heard_.size() >= count; });
}

void BusPeer::clear()
{
    std::lock_guard<std::mutex> guard(mutex_);
    heard_.clear();
}

AnsweringPeer::AnsweringPeer(SimVehicle& vehicle, NetworkId network, uint32_t request_id, bool extended)
    : vehicle_(vehicle), network_(network), request_id_(request_id), extended_(extended)
{
}

void AnsweringPeer::receive(NetworkId network, const CanFrame& frame)
{
    // Frames whose width or identifier differs are ignored. The answer (for example 0x7E0 → 0x7E8)
    // does not match, so it never triggers another answer.
    if (network != network_ || frame.id != request_id_ || frame.extended != extended_)
        return;
    CanFrame answer = frame;
    answer.id = request_id_ + 8;
    vehicle_.transmit(network_, answer, this);
}

PeriodicNode::PeriodicNode(SimVehicle& vehicle, NetworkId network, CanFrame frame, std::chrono::milliseconds interval)
    : vehicle_(vehicle), network_(network), frame_(frame), interval_(interval)
{
}

PeriodicNode::~PeriodicNode()
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Setting the flag under the mutex keeps the worker from missing the notify between its
        // check and its wait.
        stopping_ = true;
    }
    stop_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

void PeriodicNode::start()
{
    worker_ = std::thread([this] {
        auto due = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> guard(mutex_);
        while (!stopping_) {
            // The lock is released during transmit, so the destructor can set `stopping_` without
            // waiting for the send to finish.
            guard.unlock();
            vehicle_.transmit(network_, frame_, this);
            guard.lock();
            // Deadlines advance from the start time rather than from now, so the time taken by
            // transmit does not drift the period; an overrun makes the wait return at once.
            due += interval_;
            stop_.wait_until(guard, due, [&] { return stopping_; });
        }
    });
}

} // namespace vz::sim
