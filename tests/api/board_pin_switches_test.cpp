// What each board type offers a host, as GET_DEVICE_INFO answers for every pin (and pin pair) of the
// connector: the pins it can switch programming voltage onto or short to ground, and the pin pairs of
// each pin-selectable protocol. The board's rows of the capability table, seen whole, so that a row
// moved to another kind or pin is an answer that changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "can_api_on_sim.h"

namespace api_test {
namespace {

// Each test replaces the first device's main board with a board of a chosen type, opens the
// device, and reads GET_DEVICE_INFO answers through the exports.
class BoardPinSwitches : public CanApiOnSim {
protected:
    uint32_t open_with_board(uint8_t type)
    {
        // Starts from the default board and changes only its type, so every other field stays as
        // the simulator's default.
        auto board = vz::sim::default_main_board("QZ7SIM0001234567");
        board.type = type;
        // Set before opening, so the open reads the new board.
        devices[0].model().set_board(0, board);
        return open_device();
    }
    // The pins 1 to 16 for which GET_DEVICE_INFO answers Supported 1; `bit_shift` places a pin's bit in
    // the half of Value that the parameter reads.
    std::set<uint32_t> supported_pins(uint32_t device_id, uint32_t parameter, uint32_t bit_shift)
    {
        std::vector<SPARAM> params;
        // A pin's bit sits at pin - 1 + bit_shift: pin 12 with shift 16 is 1 << 27. Supported
        // starts at 7, so a parameter the export leaves untouched fails the check below.
        for (uint32_t pin = 1; pin <= 16; ++pin)
            params.push_back({.Parameter = parameter, .Value = 1u << (pin - 1 + bit_shift), .Supported = 7});
        SPARAM_LIST list{.NumOfParams = static_cast<uint32_t>(params.size()), .ParamPtr = params.data()};
        // All 16 pins go in one call, one SPARAM each.
        EXPECT_EQ(result_of(pass_thru_ioctl(device_id, GET_DEVICE_INFO, nullptr, &list)), Result{});
        std::set<uint32_t> pins;
        for (uint32_t pin = 1; pin <= 16; ++pin) {
            // The answer must be exactly 0 or 1; anything else means the export did not answer
            // that item.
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
    // Board types 2, 13 and 14 switch no pin either way.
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
        // Programming-voltage pins are read from the upper half of Value (shift 16),
        // short-to-ground pins from the lower half (shift 0).
        EXPECT_EQ(supported_pins(device_id, PGM_VOLTAGE_J1962, 16), c.voltage);
        EXPECT_EQ(supported_pins(device_id, SHORT_TO_GND_J1962, 0), c.ground);
        // Closed before the next case, whose open_with_board installs another board type.
        pass_thru_close(device_id);
    }
}

using Pairs = std::set<std::pair<uint32_t, uint32_t>>;
// One board type's answer for one pin-selection parameter: the pairs it marks Supported 1.
struct Row {
    uint8_t board_type;
    uint32_t parameter;
    Pairs pairs;
};

// Pin pairs as (pin A, pin B), pin B 0 for a single pin; a board type and parameter not listed
// offers none.
const Row pin_pair_rows[] = {
    {1, CAN_PS_J1962, {{6, 14}}},
    {1, ISO14230_PS_K_LINE_J1962, {{7, 0}, {7, 15}, {15, 0}}},
    {1, ISO15765_PS_J1962, {{6, 14}}},
    {1, ISO9141_PS_K_LINE_J1962, {{7, 0}, {7, 15}, {15, 0}}},
    {1, J1850VPW_PS_J1962, {{2, 0}}},
    {1, UART_ECHO_BYTE_PS_J1962, {{7, 0}}},
    {2, CAN_PS_J1962, {{6, 14}}},
    {2, ISO15765_PS_J1962, {{6, 14}}},
    {2, J1850VPW_PS_J1962, {{2, 0}}},
    {3, CAN_PS_J1962, {{6, 14}}},
    {3, ISO14230_PS_K_LINE_J1962, {{7, 0}, {7, 15}, {15, 0}}},
    {3, ISO15765_PS_J1962, {{6, 14}}},
    {3, ISO9141_PS_K_LINE_J1962, {{7, 0}, {7, 15}, {15, 0}}},
    {3, UART_ECHO_BYTE_PS_J1962, {{7, 0}}},
    {4, CAN_PS_J1962, {{6, 14}}},
    {4, ISO15765_PS_J1962, {{6, 14}}},
    {4, J1850VPW_PS_J1962, {{2, 0}}},
    {5, CAN_PS_J1962, {{3, 11}, {6, 14}}},
    {5, ISO14230_PS_K_LINE_J1962, {{3, 0}, {7, 0}, {7, 15}, {8, 0}, {15, 0}}},
    {5, ISO15765_PS_J1962, {{3, 11}, {6, 14}}},
    {5, ISO9141_PS_K_LINE_J1962, {{3, 0}, {7, 0}, {7, 15}, {8, 0}, {15, 0}}},
    {5, UART_ECHO_BYTE_PS_J1962, {{7, 0}}},
    {6, CAN_PS_J1962, {{6, 14}}},
    {6, ISO14230_PS_K_LINE_J1962, {{7, 0}, {7, 15}, {15, 0}}},
    {6, ISO15765_PS_J1962, {{6, 14}}},
    {6, ISO9141_PS_K_LINE_J1962, {{7, 0}, {7, 15}, {15, 0}}},
    {7, CAN_PS_J1962, {{3, 11}, {6, 14}}},
    {7, ISO14230_PS_K_LINE_J1962, {{7, 0}, {7, 15}, {11, 0}}},
    {7, ISO15765_PS_J1962, {{3, 11}, {6, 14}}},
    {7, ISO9141_PS_K_LINE_J1962, {{7, 0}, {7, 15}, {11, 0}}},
    {7, J1850VPW_PS_J1962, {{2, 0}}},
    {8, CAN_PS_J1962, {{3, 11}, {6, 14}, {12, 13}}},
    {8, ISO14230_PS_K_LINE_J1962, {{3, 0}, {6, 0}, {7, 0}, {7, 15}, {8, 0}, {9, 0}, {12, 0}, {13, 0}}},
    {8, ISO15765_PS_J1962, {{3, 11}, {6, 14}, {12, 13}}},
    {8, ISO9141_PS_K_LINE_J1962, {{3, 0}, {6, 0}, {7, 0}, {7, 15}, {8, 0}, {9, 0}, {12, 0}, {13, 0}}},
    {8, J1850VPW_PS_J1962, {{2, 0}}},
    {8, UART_ECHO_BYTE_PS_J1962, {{7, 0}}},
    {9, CAN_PS_J1962, {{6, 14}}},
    {9, ISO14230_PS_K_LINE_J1962, {{7, 0}, {7, 15}, {15, 0}}},
    {9, ISO15765_PS_J1962, {{6, 14}}},
    {9, ISO9141_PS_K_LINE_J1962, {{7, 0}, {7, 15}, {15, 0}}},
    {9, UART_ECHO_BYTE_PS_J1962, {{7, 0}}},
    {10, CAN_PS_J1962, {{6, 14}}},
    {10, ISO14230_PS_K_LINE_J1962, {{7, 0}, {7, 15}}},
    {10, ISO15765_PS_J1962, {{6, 14}}},
    {10, ISO9141_PS_K_LINE_J1962, {{7, 0}, {7, 15}}},
    {10, J1850VPW_PS_J1962, {{2, 0}}},
    {10, UART_ECHO_BYTE_PS_J1962, {{7, 0}}},
    {11, CAN_PS_J1962, {{3, 11}, {6, 14}, {12, 13}}},
    {11, ISO14230_PS_K_LINE_J1962, {{7, 0}, {7, 15}}},
    {11, ISO15765_PS_J1962, {{3, 11}, {6, 14}, {12, 13}}},
    {11, ISO9141_PS_K_LINE_J1962, {{7, 0}, {7, 15}}},
    {11, UART_ECHO_BYTE_PS_J1962, {{7, 0}}},
    {12, CAN_PS_J1962, {{3, 11}, {6, 14}}},
    {12, ISO14230_PS_K_LINE_J1962, {{7, 0}, {7, 15}, {15, 0}}},
    {12, ISO15765_PS_J1962, {{3, 11}, {6, 14}}},
    {12, ISO9141_PS_K_LINE_J1962, {{7, 0}, {7, 15}, {15, 0}}},
    {12, J1850VPW_PS_J1962, {{2, 0}}},
    {12, UART_ECHO_BYTE_PS_J1962, {{7, 0}}},
    {13, CAN_PS_J1962, {{6, 14}, {7, 2}}},
    {13, ISO15765_PS_J1962, {{6, 14}, {7, 2}}},
    {14, CAN_PS_J1962, {{6, 14}, {7, 2}}},
    {14, ISO15765_PS_J1962, {{6, 14}, {7, 2}}},
};

TEST_F(BoardPinSwitches, EachBoardTypeOffersThePinPairsOfItsProtocols)
{
    // The six pin-selection parameters, each checked for every board type from 1 to 14.
    const uint32_t parameters[] = {J1850VPW_PS_J1962, ISO9141_PS_K_LINE_J1962, ISO14230_PS_K_LINE_J1962,
                                   CAN_PS_J1962,      ISO15765_PS_J1962,       UART_ECHO_BYTE_PS_J1962};
    for (uint8_t type = 1; type <= 14; ++type) {
        const uint32_t device_id = open_with_board(type);
        // One list per parameter and pin A: the export takes no more items than it knows parameters.
        std::map<uint32_t, Pairs> offered;
        for (const uint32_t parameter : parameters) {
            for (uint32_t a = 1; a <= 16; ++a) {
                std::vector<SPARAM> params;
                // Pin A's bit goes in the upper 16 bits and pin B's in the lower 16, with no bit
                // when B is 0. For a = 7 and b = 15 the value is 0x40 << 16 | 0x4000 = 0x404000.
                for (uint32_t b = 0; b <= 16; ++b)
                    params.push_back({.Parameter = parameter,
                                      .Value = (1u << (a - 1)) << 16 | (b != 0 ? 1u << (b - 1) : 0u),
                                      .Supported = 7});
                SPARAM_LIST list{.NumOfParams = static_cast<uint32_t>(params.size()), .ParamPtr = params.data()};
                ASSERT_EQ(result_of(pass_thru_ioctl(device_id, GET_DEVICE_INFO, nullptr, &list)), Result{});
                // Only pairs answered Supported 1 are kept; every other answer counts as not
                // offered.
                for (uint32_t b = 0; b <= 16; ++b)
                    if (params[b].Supported == 1)
                        offered[parameter].insert({a, b});
            }
        }
        for (const uint32_t parameter : parameters) {
            SCOPED_TRACE(::testing::Message() << "board type " << int(type) << ", parameter " << parameter);
            Pairs expected;
            // No matching row leaves expected empty. Each type and parameter appears in at most
            // one row.
            for (const Row& row : pin_pair_rows)
                if (row.board_type == type && row.parameter == parameter)
                    expected = row.pairs;
            // operator[] inserts an empty set for a parameter with nothing offered, which then
            // equals an empty expected set.
            EXPECT_EQ(offered[parameter], expected);
        }
        pass_thru_close(device_id);
    }
}

// The groups of a board are the channels it can run at once: one per group that holds the protocol.
TEST_F(BoardPinSwitches, EachBoardTypeRunsOneChannelOfAProtocolPerGroupThatHoldsIt)
{
    static constexpr uint32_t parameters[] = {J1850VPW_SIMULTANEOUS, ISO9141_SIMULTANEOUS,  ISO14230_SIMULTANEOUS,
                                              CAN_SIMULTANEOUS,      ISO15765_SIMULTANEOUS, UART_ECHO_BYTE_SIMULTANEOUS};
    struct Case {
        uint8_t board_type;
        // Indexed like parameters: groups[i] is the expected count for parameters[i].
        uint32_t groups[std::size(parameters)];
    };
    const Case cases[] = {
        {1, {1, 2, 2, 1, 1, 1}},  {2, {1, 0, 0, 1, 1, 0}},  {3, {0, 2, 2, 1, 1, 1}},  {4, {1, 0, 0, 1, 1, 0}},
        {5, {0, 2, 2, 2, 2, 1}},  {6, {0, 2, 2, 1, 1, 0}},  {7, {1, 1, 1, 2, 2, 0}},  {8, {1, 1, 1, 2, 2, 1}},
        {9, {0, 2, 2, 1, 1, 1}},  {10, {1, 1, 1, 1, 1, 1}}, {11, {0, 1, 1, 2, 2, 1}}, {12, {1, 2, 2, 2, 2, 1}},
        {13, {0, 0, 0, 1, 1, 0}}, {14, {0, 0, 0, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        const uint32_t device_id = open_with_board(c.board_type);
        std::vector<SPARAM> params;
        for (const uint32_t parameter : parameters)
            params.push_back({.Parameter = parameter, .Value = 0xDEAD, .Supported = 7});
        SPARAM_LIST list{.NumOfParams = static_cast<uint32_t>(params.size()), .ParamPtr = params.data()};
        ASSERT_EQ(result_of(pass_thru_ioctl(device_id, GET_DEVICE_INFO, nullptr, &list)), Result{});
        for (size_t i = 0; i < params.size(); ++i) {
            SCOPED_TRACE(::testing::Message() << "board type " << int(c.board_type) << ", parameter " << parameters[i]);
            // The count in bits 8 to 15; the SAE protocols also mark a count that is not 0 in bit 0.
            const uint32_t mark = parameters[i] != UART_ECHO_BYTE_SIMULTANEOUS && c.groups[i] != 0 ? 1 : 0;
            EXPECT_EQ(params[i].Supported, 1u);
            // A type-1 board's ISO 9141 with 2 groups must read 2 << 8 | 1 = 0x201, while UART
            // echo byte with 1 group reads 0x100.
            EXPECT_EQ(params[i].Value, c.groups[i] << 8 | mark);
        }
        pass_thru_close(device_id);
    }
}

// Channels in different groups of a board run at once: a type-1 board's J1850 VPW, K-line and CAN.
TEST_F(BoardPinSwitches, ChannelsOfDifferentGroupsRunAtOnce)
{
    const uint32_t device_id = open_with_board(1);
    // Board type 1 has one group each for J1850 VPW and CAN and two for ISO 9141.
    const std::pair<uint32_t, uint32_t> protocols[] = {{J1850VPW, 10400}, {ISO9141, 10400}, {CAN, 500000}};
    for (const auto& [protocol, baud] : protocols) {
        uint32_t channel_id = 0;
        EXPECT_EQ(connect(device_id, protocol, channel_id, 0, baud), Result{}) << protocol;
    }
    // Each successful connect adds one channel to the simulated device's model, so three are
    // expected.
    EXPECT_EQ(devices[0].model().channels().size(), std::size(protocols));
    pass_thru_close(device_id);
}

// Each pin pair a board offers a protocol opens the device resource of that protocol: the firmware's
// numbering of its resources, written here as numbers.
TEST_F(BoardPinSwitches, EachOfferedPinPairOpensTheResourceOfItsProtocol)
{
    struct Protocol {
        uint32_t parameter;
        uint32_t protocol_id;
        std::set<uint8_t> resources;
    };
    // Named because it also strips the raw-CAN companion of an ISO 15765 channel below.
    const std::set<uint8_t> can_resources{5, 21, 197, 229};
    const Protocol protocols[] = {
        {J1850VPW_PS_J1962, J1850VPW_PS, {1}},           {ISO9141_PS_K_LINE_J1962, ISO9141_PS, {3, 25}},
        {ISO14230_PS_K_LINE_J1962, ISO14230_PS, {4, 26}}, {CAN_PS_J1962, CAN_PS, can_resources},
        {ISO15765_PS_J1962, ISO15765_PS, {6, 22, 198, 230}}, {UART_ECHO_BYTE_PS_J1962, UART_ECHO_BYTE_PS, {13}},
    };
    // Every pair of every row opens its own device and channel, so only that pair's resource is
    // open when it is counted.
    for (const Row& row : pin_pair_rows) {
        const auto protocol = std::find_if(std::begin(protocols), std::end(protocols),
                                           [&](const Protocol& p) { return p.parameter == row.parameter; });
        // Each parameter in pin_pair_rows must have a protocol entry here.
        ASSERT_NE(protocol, std::end(protocols));
        for (const auto& [pin_a, pin_b] : row.pairs) {
            SCOPED_TRACE(::testing::Message() << "board type " << int(row.board_type) << ", protocol "
                                              << protocol->protocol_id << ", pins " << pin_a << "-" << pin_b);
            const uint32_t device_id = open_with_board(row.board_type);
            uint32_t channel_id = 0;
            // The CAN kinds connect at 500000 baud, the rest at 10400.
            ASSERT_EQ(connect(device_id, protocol->protocol_id, channel_id, 0,
                              protocol->protocol_id == CAN_PS || protocol->protocol_id == ISO15765_PS ? 500000 : 10400),
                      Result{});
            // J1962_PINS packs pin A into bits 8 to 15 and pin B into the low byte: pins 6 and 14
            // give 0x060E.
            SCONFIG pins{J1962_PINS, pin_a << 8 | pin_b};
            SCONFIG_LIST list{.NumOfParams = 1, .ConfigPtr = &pins};
            EXPECT_EQ(result_of(pass_thru_ioctl(channel_id, SET_CONFIG, &list, nullptr)), Result{});
            std::set<uint8_t> opened;
            // The set of resources behind every channel the device model has open.
            for (const auto& [address, channel] : devices[0].model().channels())
                opened.insert(address.resource);
            // An ISO 15765 channel opens its raw-CAN companion too.
            if (protocol->protocol_id == ISO15765_PS)
                std::erase_if(opened, [&](uint8_t id) { return can_resources.count(id) != 0; });
            // After any companion is removed, setting the pins must have opened exactly one
            // resource.
            ASSERT_EQ(opened.size(), 1u);
            EXPECT_EQ(protocol->resources.count(*opened.begin()), 1u) << "resource " << int(*opened.begin());
            pass_thru_close(device_id);
        }
    }
}

} // namespace
} // namespace api_test
