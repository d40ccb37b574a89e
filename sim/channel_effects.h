// What the channel engine and the ISO 15765 transport leave to be sent once the firmware model's lock
// is released: frames on the vehicle's networks and frames to the library, in order.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/can_frame.h"
#include "sim/firmware_model.h"
#include "sim/slp_codec.h"
#include "sim/vehicle_network.h"

namespace vz::sim {

// One thing to send once the lock is released.
struct ChannelEffect {
    enum class Kind : uint8_t { bus, serial_bus, device } kind = Kind::device;
    // bus: the frame on `network` from the channel at `from`; serial_bus: the same with the K-line or
    // VPW frame in `bytes`.
    NetworkId network{};
    CanFrame frame{};
    cValdraAddress from{};
    // bus: the channel's next frame waits this long after this one went on the bus (`frame_on_bus`).
    std::chrono::microseconds hold{0};
    // device: a frame to the library, `delay` later.
    std::chrono::milliseconds delay{0};
    Frame bytes{};
};

// Reused from call to call: its entries keep their buffers, so steady traffic allocates nothing.
struct ChannelEffects {
    // When the channels want to be looked at again (a periodic message, the bus free, a timeout).
    std::optional<SimClock::time_point> wake;

    ChannelEffect& bus(NetworkId network, const CanFrame& frame, cValdraAddress from)
    {
        ChannelEffect& e = next(ChannelEffect::Kind::bus);
        e.network = network;
        e.frame = frame;
        e.from = from;
        e.hold = std::chrono::microseconds(0);
        return e;
    }
    // A K-line or VPW frame on `network`; fill the bytes returned.
    Frame& serial_bus(NetworkId network, cValdraAddress from)
    {
        ChannelEffect& e = next(ChannelEffect::Kind::serial_bus);
        e.network = network;
        e.from = from;
        e.hold = std::chrono::microseconds(0);
        e.bytes.clear();
        return e.bytes;
    }
    // A frame to the library; fill `bytes`.
    ChannelEffect& device(std::chrono::milliseconds delay = std::chrono::milliseconds(0))
    {
        ChannelEffect& e = next(ChannelEffect::Kind::device);
        e.delay = delay;
        e.bytes.clear();
        return e;
    }
    void wake_at(SimClock::time_point at)
    {
        if (!wake || at < *wake)
            wake = at;
    }
    size_t size() const { return used_; }
    ChannelEffect& last() { return list_[used_ - 1]; }
    const ChannelEffect& operator[](size_t i) const { return list_[i]; }
    ChannelEffect& operator[](size_t i) { return list_[i]; }
    void clear()
    {
        used_ = 0;
        wake.reset();
    }

private:
    ChannelEffect& next(ChannelEffect::Kind kind)
    {
        if (used_ == list_.size())
            list_.emplace_back();
        ChannelEffect& e = list_[used_++];
        e.kind = kind;
        return e;
    }

    std::vector<ChannelEffect> list_;
    size_t used_ = 0;
};

} // namespace vz::sim
