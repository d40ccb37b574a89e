// A diagnostic control unit on a simulated CAN network that speaks UDS over ISO 15765-2, as a vehicle's
// engine unit does: physical requests on 7E0, answers on 7E8, functional requests on 7DF (or the
// 29-bit 18DA10F1 / 18DAF110 / 18DB33F1, or 7E0 / 7E8 with extended addressing, target byte 10 and
// tester byte F1); 8-byte frames padded with AA unless told otherwise; flow control BS 0 and STmin 0
// toward the tester, and the tester's BS and STmin honoured when it sends a long answer.
//
//   3E 00 -> 7E 00          22 F1 90 -> 62 F1 90 + the VIN      09 02 -> 49 02 01 + the VIN
//   22 F1 A0 -> 62 F1 A0 + 4,000 bytes, byte i = i mod 256      01 00 -> 41 00 BE 3E B8 11
//   anything else -> 7F, the service, 11
//
// On request it makes the faults a real unit shows in its next answer (`set_fault`).
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "sim/sim_vehicle.h"

namespace vz::sim {

inline constexpr std::string_view uds_vin = "1VKDTSM00PA000017";
inline constexpr size_t uds_long_answer_size = 4000;

enum class UdsAddressing : uint8_t { normal_11bit, normal_29bit, extended };

// A fault of the unit's next answer (or, for `no_flow_control`, of its next segmented request).
enum class UdsFault : uint8_t {
    none,
    wrong_sequence,      // the second consecutive frame carries the wrong number
    short_consecutive,   // a consecutive frame with its PCI byte only
    single_frame_dl_8,   // a single frame that announces 8 bytes
    first_frame_dl_7,    // a first frame that announces 7 bytes
    stray_consecutive,   // a consecutive frame without a first frame, before the answer
    single_in_transfer,  // a single frame in the middle of the segmented answer
    missing_consecutive, // one consecutive frame left out
    first_frame_only,    // the first frame and nothing after it
    no_flow_control,     // a tester's first frame gets no flow control
};

struct UdsUnitOptions {
    NetworkId network = can6_14;
    UdsAddressing addressing = UdsAddressing::normal_11bit;
    bool padded = true;
    uint8_t pad_byte = 0xAA;
    // The flow control the unit sends toward the tester.
    uint8_t block_size = 0;
    uint8_t separation = 0;
};

class UdsControlUnit : public BusNode, public std::enable_shared_from_this<UdsControlUnit> {
public:
    // Made attached to `vehicle`; `detach` before the vehicle goes.
    static std::shared_ptr<UdsControlUnit> attach(SimVehicle& vehicle, UdsUnitOptions options = {});
    void detach();

    void set_fault(UdsFault fault);
    void set_padded(bool padded);

    void receive(NetworkId network, const CanFrame& frame) override;

    // The answer to a request's payload.
    static std::vector<uint8_t> answer_to(const std::vector<uint8_t>& request);

private:
    UdsControlUnit(SimVehicle& vehicle, UdsUnitOptions options) : vehicle_(vehicle), options_(options) {}

    struct Ids {
        uint32_t request;
        uint32_t response;
        uint32_t functional;
        bool wide;
    };
    Ids ids() const;
    size_t head() const { return options_.addressing == UdsAddressing::extended ? 1 : 0; }
    CanFrame frame(const uint8_t* bytes, size_t length, bool may_pad = true) const;
    // From the vehicle's thread, never from the sender's that delivered a frame.
    void send_later(std::vector<CanFrame> frames, std::chrono::milliseconds delay);
    // One frame after another, each `pause` after the one before went on the bus.
    void send_paced(std::vector<CanFrame> frames, size_t next, std::chrono::microseconds pause);
    void start_answer(std::vector<uint8_t> payload);
    void send_block();

    SimVehicle& vehicle_;
    const UdsUnitOptions options_;

    std::mutex mutex_;
    bool padded_ = true;
    UdsFault fault_ = UdsFault::none;
    // The tester's segmented request.
    std::vector<uint8_t> request_;
    size_t request_expected_ = 0;
    uint8_t request_sequence_ = 0;
    uint32_t request_count_ = 0;
    // The unit's segmented answer.
    std::vector<uint8_t> answer_;
    size_t answer_sent_ = 0;
    uint8_t answer_sequence_ = 1;
    uint32_t consecutive_count_ = 0;
    uint8_t tester_block_size_ = 0;
    uint8_t tester_separation_ = 0;
    bool awaiting_flow_control_ = false;
    UdsFault answer_fault_ = UdsFault::none;
};

} // namespace vz::sim
