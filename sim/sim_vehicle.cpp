/*
 * Holds the simulated vehicle's bus nodes and passes CAN and serial traffic among them. The node
 * list is copy-on-write: attach and detach build a new list under nodes_mutex_, while deliveries
 * walk a snapshot taken by nodes(). So a node detached during a delivery can still receive that
 * one. Each frame goes first to the recorders and the log under log_mutex_, and then to the other
 * nodes. Bus-off and unacknowledged networks are kept in sets under state_mutex_, and timed
 * actions run through later_.
 */
#include "sim/sim_vehicle.h"

#include <algorithm>

#include "sim/output_batch.h"

namespace vz::sim {

SimVehicle::SimVehicle(SimVehicleOptions options) : options_(options) {}

SimVehicle::~SimVehicle()
{
    // Stops the timed actions in the destructor body, before any member is destroyed.
    stop_timed_actions();
}

void SimVehicle::attach(std::shared_ptr<BusNode> node)
{
    std::lock_guard<std::mutex> guard(nodes_mutex_);
    // Nodes are not checked for duplicates, so a node attached twice receives each frame twice.
    auto list = std::make_shared<NodeList>(*nodes_);
    list->push_back(std::move(node));
    nodes_ = std::move(list);
}

void SimVehicle::detach(const BusNode* node)
{
    std::lock_guard<std::mutex> guard(nodes_mutex_);
    auto list = std::make_shared<NodeList>(*nodes_);
    // Removes every entry holding that node; an unknown pointer leaves the list unchanged.
    list->erase(std::remove_if(list->begin(), list->end(), [&](const auto& n) { return n.get() == node; }),
                list->end());
    nodes_ = std::move(list);
}

std::shared_ptr<const SimVehicle::NodeList> SimVehicle::nodes() const
{
    std::lock_guard<std::mutex> guard(nodes_mutex_);
    return nodes_;
}

void SimVehicle::add_recorder(BusRecorder& recorder)
{
    std::lock_guard<std::mutex> guard(log_mutex_);
    recorders_.push_back(&recorder);
}

void SimVehicle::remove_recorder(const BusRecorder& recorder)
{
    std::lock_guard<std::mutex> guard(log_mutex_);
    std::erase(recorders_, &recorder);
}

void SimVehicle::put_on_bus(NetworkId network, const CanFrame* frame, SerialBytes bytes, const BusNode* sender)
{
    {
        // Recorders run under log_mutex_, so a recorder calling bus_log or wait_for_bus_frames
        // would lock it twice.
        std::lock_guard<std::mutex> guard(log_mutex_);
        // A node's answer on another thread can only follow: the nodes hear the frame after this.
        for (BusRecorder* recorder : recorders_) {
            if (frame)
                recorder->record(network, *frame, sender);
            else
                recorder->record_serial(network, bytes, sender);
        }
        // Recorders are still called when logging is off; only the log entry is skipped.
        if (!options_.log_frames)
            return;
        // A serial entry gets a default CanFrame, and a CAN entry gets an empty byte vector.
        log_.push_back({std::chrono::steady_clock::now(), network, frame ? *frame : CanFrame{}, sender,
                        std::vector<uint8_t>(bytes.begin(), bytes.end())});
    }
    logged_.notify_all();
}

bool SimVehicle::transmit(NetworkId network, const CanFrame& frame, const BusNode* sender)
{
    // On a bus-off network the frame is neither recorded nor delivered, and the sender gets false.
    if (bus_off(network))
        return false;
    put_on_bus(network, &frame, {}, sender);
    const std::shared_ptr<const NodeList> list = nodes();
    for (const auto& node : *list)
        if (node.get() != sender)
            node->receive(network, frame);
    return true;
}

void SimVehicle::deliver_serial(NetworkId network, SerialBytes bytes, const BusNode* sender, const BusNode* also_not)
{
    put_on_bus(network, nullptr, bytes, sender);
    const std::shared_ptr<const NodeList> list = nodes();
    for (const auto& node : *list)
        if (node.get() != sender && node.get() != also_not)
            node->receive_serial(network, bytes);
}

void SimVehicle::transmit_serial(NetworkId network, SerialBytes bytes, const BusNode* sender)
{
    // Empty or oversized serial frames are dropped silently, without being recorded; serial sends
    // never check bus-off.
    if (bytes.empty() || bytes.size() > serial_frame_max)
        return;
    deliver_serial(network, bytes, sender, nullptr);
}

std::optional<FiveBaudAnswer> SimVehicle::five_baud_wake_up(NetworkId network, uint8_t address, const BusNode* sender)
{
    const std::shared_ptr<const NodeList> list = nodes();
    // The first node, in attach order, that answers the address wins; the remaining nodes are
    // never asked.
    for (const auto& node : *list) {
        if (node.get() == sender)
            continue;
        if (std::optional<FiveBaudAnswer> answer = node->five_baud_wake_up(network, address))
            return answer;
    }
    return std::nullopt;
}

bool SimVehicle::fast_wake_up(NetworkId network, SerialBytes start, std::vector<uint8_t>& answer, const BusNode* sender)
{
    const std::shared_ptr<const NodeList> list = nodes();
    // Every node except the sender hears the break, before and whether or not any unit claims the
    // start.
    for (const auto& node : *list)
        if (node.get() != sender)
            node->receive_break(network);
    const BusNode* unit = nullptr;
    for (const auto& node : *list) {
        if (node.get() != sender && node->fast_wake_up(network, start, answer)) {
            unit = node.get();
            break;
        }
    }
    // What the others hear of it: the start message, and the unit's answer from the unit.
    if (!start.empty())
        deliver_serial(network, start, sender, unit);
    if (unit == nullptr)
        return false;
    // The sender already holds the answer in `answer`, so the answer is delivered only to the
    // others.
    deliver_serial(network, answer, unit, sender);
    return true;
}

void SimVehicle::transmit_repeated(NetworkId network, const CanFrame& frame, size_t count, const BusNode* sender)
{
    // Each transmit's false return on a bus-off network is ignored; the loop still runs `count`
    // times.
    OutputBatch batch;
    for (size_t i = 0; i < count; ++i)
        transmit(network, frame, sender);
}

void SimVehicle::inject_after(std::chrono::milliseconds delay, NetworkId network, const CanFrame& frame, size_t count)
{
    run_after(delay, [this, network, frame, count] { transmit_repeated(network, frame, count); });
}

void SimVehicle::run_after(std::chrono::microseconds delay, std::function<void()> action)
{
    later_.post(DeferredActions::Clock::now() + delay, std::move(action));
}

void SimVehicle::stop_timed_actions()
{
    later_.stop();
}

void SimVehicle::set_acknowledged(NetworkId network, bool acknowledged)
{
    std::lock_guard<std::mutex> guard(state_mutex_);
    if (acknowledged)
        unacknowledged_.erase(network);
    else
        unacknowledged_.insert(network);
}

bool SimVehicle::acknowledged(NetworkId network) const
{
    std::lock_guard<std::mutex> guard(state_mutex_);
    return unacknowledged_.count(network) == 0;
}

void SimVehicle::set_bus_off(NetworkId network, bool off)
{
    {
        std::lock_guard<std::mutex> guard(state_mutex_);
        const bool was = bus_off_.count(network) != 0;
        if (was == off)
            return;
        if (off)
            bus_off_.insert(network);
        else
            bus_off_.erase(network);
    }
    const std::shared_ptr<const NodeList> list = nodes();
    for (const auto& node : *list)
        node->bus_state_changed(network, off);
}

bool SimVehicle::bus_off(NetworkId network) const
{
    std::lock_guard<std::mutex> guard(state_mutex_);
    // An empty set answers without a lookup.
    return !bus_off_.empty() && bus_off_.count(network) != 0;
}

std::vector<BusRecord> SimVehicle::bus_log() const
{
    std::lock_guard<std::mutex> guard(log_mutex_);
    return log_;
}

size_t SimVehicle::bus_log_size() const
{
    std::lock_guard<std::mutex> guard(log_mutex_);
    return log_.size();
}

bool SimVehicle::wait_for_bus_frames(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> guard(log_mutex_);
    // Compares the total log size, not the entries added since the call; clear_bus_log resets that
    // count.
    return logged_.wait_for(guard, timeout, [&] { return log_.size() >= count; });
}

void SimVehicle::clear_bus_log()
{
    std::lock_guard<std::mutex> guard(log_mutex_);
    log_.clear();
}

} // namespace vz::sim
