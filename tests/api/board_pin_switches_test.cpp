// Which pins each board type can switch programming voltage onto or short to ground, as a host asks
// GET_DEVICE_INFO for every pin of the connector: the board's rows of the capability table, seen
// whole, so that a row moved to another kind or pin is an answer that changes.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "can_api_on_sim.h"

namespace api_test {
namespace {

class BoardPinSwitches : public CanApiOnSim {
protected:
    uint32_t open_with_board(uint8_t type)
    {
        auto board = vz::sim::default_main_board("QZ7SIM0001234567");
        board.type = type;
        devices[0].model().set_board(0, board);
        return open_device();
    }
    // The pins 1 to 16 for which GET_DEVICE_INFO answers Supported 1; `bit_shift` places a pin's bit in
    // the half of Value that the parameter reads.
    std::set<uint32_t> supported_pins(uint32_t device_id, uint32_t parameter, uint32_t bit_shift)
    {
        std::vector<SPARAM> params;
        for (uint32_t pin = 1; pin <= 16; ++pin)
            params.push_back({.Parameter = parameter, .Value = 1u << (pin - 1 + bit_shift), .Supported = 7});
        SPARAM_LIST list{.NumOfParams = static_cast<uint32_t>(params.size()), .ParamPtr = params.data()};
        EXPECT_EQ(result_of(pass_thru_ioctl(device_id, GET_DEVICE_INFO, nullptr, &list)), Result{});
        std::set<uint32_t> pins;
        for (uint32_t pin = 1; pin <= 16; ++pin) {
            EXPECT_LE(params[pin - 1].Supported, 1u) << pin;
            if (params[pin - 1].Supported == 1)
                pins.insert(pin);
        }
        return pins;
    }
};

TEST_F(BoardPinSwitches, EachBoardTypeOffersItsOwnVoltageAndGroundPins)
{
    struct Case {
        uint8_t board_type;
        std::set<uint32_t> voltage;
        std::set<uint32_t> ground;
    };
    const Case cases[] = {
        {1, {12}, {1, 9, 15}}, {2, {}, {}},
        {3, {13}, {15}},       {4, {6, 9, 12, 14}, {}},
        {5, {13}, {12, 15}},   {6, {}, {15}},
        {7, {}, {15}},         {8, {}, {15}},
        {9, {13}, {15}},       {10, {12}, {1, 9, 15}},
        {11, {}, {15}},        {12, {12}, {1, 9, 15}},
        {13, {}, {}},          {14, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "board type " << int(c.board_type));
        const uint32_t device_id = open_with_board(c.board_type);
        EXPECT_EQ(supported_pins(device_id, PGM_VOLTAGE_J1962, 16), c.voltage);
        EXPECT_EQ(supported_pins(device_id, SHORT_TO_GND_J1962, 0), c.ground);
        pass_thru_close(device_id);
    }
}

} // namespace
} // namespace api_test
