// An open simulated device for the channel exports, with its vehicle: CAN frames the tests put on the
// bus and read back, and J2534 messages built and read in CAN form.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "api_on_sim.h"
#include "passthru/device/device.h"
#include "sim/can_frame.h"
#include "sim/firmware_model.h"
#include "sim/sim_vehicle.h"
#include "sim/vehicle_network.h"
#include "support/can_messages.h"

namespace api_test {

constexpr uint32_t untouched = 0xDEADu;

// A status and the whole last-error text (PassThruGetLastError hands out at most 79 characters); a
// success leaves its "No error in" text out.
struct Result {
    int32_t code = STATUS_NOERROR;
    std::string text;
    friend bool operator==(const Result&, const Result&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const Result& r)
{
    return out << r.code << " '" << r.text << "'";
}

inline Result result_of(int32_t code)
{
    if (code == STATUS_NOERROR)
        return {};
    return {code, device_test::narrow(globals().last_error)};
}

using vz::test::can_msg;
using vz::test::id_of;

inline vz::sim::CanFrame can_frame(uint32_t id, std::initializer_list<uint8_t> data = {})
{
    vz::sim::CanFrame frame;
    frame.id = id;
    frame.extended = id > vz::sim::can_standard_id_max;
    for (uint8_t b : data)
        frame.data[frame.length++] = b;
    return frame;
}

class CanApiOnSim : public ApiOnSim {
protected:
    void SetUp() override
    {
        ApiOnSim::SetUp();
        devices.plug("QZ7SIM0001111111");
    }

    // A second main board: a second CAN group, so a pin-selectable CAN channel fits beside a CAN one.
    void add_second_board() { devices[0].model().set_board(1, vz::sim::default_main_board("QZ7SIM0001111112")); }

    // Opens the device plugged first (after a test added boards, if it did).
    uint32_t open_device()
    {
        uint32_t id = 0;
        EXPECT_EQ(pass_thru_open(nullptr, &id), STATUS_NOERROR) << globals().last_error.size();
        return id;
    }
    cPassThruDevice& device_of(uint32_t device_id) { return *globals().devices.at(device_id); }

    Result connect(uint32_t device_id, uint32_t protocol, uint32_t& channel_id, uint32_t flags = 0,
                   uint32_t baud = 500000)
    {
        channel_id = untouched;
        return result_of(pass_thru_connect(device_id, protocol, flags, baud, &channel_id));
    }
    // A CAN channel at 500 kbit/s on a newly opened device.
    uint32_t connected_can(uint32_t flags = 0)
    {
        const uint32_t device_id = open_device();
        uint32_t channel_id = 0;
        EXPECT_EQ(connect(device_id, CAN, channel_id, flags), Result{});
        return channel_id;
    }

    Result start_filter(uint32_t channel_id, uint32_t type, uint32_t mask_id, uint32_t pattern_id,
                        uint32_t* filter_id = nullptr)
    {
        PASSTHRU_MSG mask = can_msg(CAN, mask_id);
        PASSTHRU_MSG pattern = can_msg(CAN, pattern_id);
        uint32_t id = 0;
        return result_of(
            pass_thru_start_msg_filter(channel_id, type, &mask, &pattern, nullptr, filter_id ? filter_id : &id));
    }
    Result pass_only(uint32_t channel_id, uint32_t id) { return start_filter(channel_id, PASS_FILTER, 0xFFFFFFFF, id); }
    // An ISO 15765 flow control filter: the answers from `pattern_id` (under `mask_id`) are reassembled,
    // and the device sends on `flow_id`, padded frames unless `tx_flags` say otherwise.
    Result start_flow_control_filter(uint32_t channel_id, uint32_t mask_id, uint32_t pattern_id, uint32_t flow_id,
                                     uint32_t* filter_id = nullptr, uint32_t tx_flags = ISO15765_FRAME_PAD)
    {
        PASSTHRU_MSG mask = can_msg(ISO15765, mask_id, {}, tx_flags);
        PASSTHRU_MSG pattern = can_msg(ISO15765, pattern_id, {}, tx_flags);
        PASSTHRU_MSG flow = can_msg(ISO15765, flow_id, {}, tx_flags);
        uint32_t id = 0;
        return result_of(pass_thru_start_msg_filter(channel_id, FLOW_CONTROL_FILTER, &mask, &pattern, &flow,
                                                    filter_id ? filter_id : &id));
    }

    vz::sim::SimVehicle& vehicle() { return devices[0].firmware->vehicle(); }
};

} // namespace api_test
