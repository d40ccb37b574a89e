// The device's side of the frame layer (passthru/protocol/frame_header.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "passthru/protocol/frame_header.h"

namespace vz::sim {

using Frame = std::vector<uint8_t>;

using wire::slp_check_constant;
using wire::slp_header_size;
// Payload of a frame that the device sends.
inline constexpr size_t device_frame_max = wire::slp_max_payload;
// Payload of a frame that the library sends: its send buffer less the header.
inline constexpr size_t library_frame_max = 16384 - slp_header_size;

// Header and payload as they go on the wire. The length is not checked here, so tests can build
// frames that the receiver must refuse.
Frame slp_encode(const uint8_t* payload, size_t length);
Frame slp_encode(const Frame& payload);

// Cuts a received byte stream into payloads.
class SlpFrameCutter {
public:
    explicit SlpFrameCutter(size_t max_payload) : max_payload_(max_payload) {}

    // Hands every complete payload to `deliver`, in order.
    void feed(const uint8_t* data, size_t length, const std::function<void(Frame&&)>& deliver);

    size_t out_of_sync() const { return out_of_sync_; }
    size_t held() const { return pending_.size() - start_; }

private:
    size_t max_payload_;
    std::vector<uint8_t> pending_;
    size_t start_ = 0;
    size_t out_of_sync_ = 0;
};

} // namespace vz::sim
