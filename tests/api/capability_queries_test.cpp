// GET_DEVICE_INFO and GET_PROTOCOL_INFO through PassThruIoctl over sets of boards.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "can_api_on_sim.h"

namespace {

using namespace api_test;

// Value and Supported as a SPARAM holds them after the device answered, so one comparison checks
// both.
struct Answer {
    uint32_t value;
    uint32_t supported;
    friend bool operator==(const Answer&, const Answer&) = default;
};

// Prints both fields in hex for gtest failure messages, then switches the stream back to decimal
// so later output on it is not left in hex.
std::ostream& operator<<(std::ostream& out, const Answer& a)
{
    return out << std::hex << "{0x" << a.value << ", " << a.supported << "}" << std::dec;
}

class CapabilityQueries : public CanApiOnSim {
protected:
    // Overwrites one board slot per entry of `types`, keeping each slot's default board apart from
    // its type, then opens the device. Slot 0 gets the serial whose six digits give 123456, as the
    // first test expects; other slots share a second serial. Slots past `types.size()` are not
    // touched here.
    uint32_t open_with_boards(std::vector<uint8_t> types)
    {
        for (size_t slot = 0; slot < types.size(); ++slot) {
            auto board = vz::sim::default_main_board(slot == 0 ? "QZ7SIM0001234567" : "QZ7SIM0009999999");
            board.type = types[slot];
            devices[0].model().set_board(slot, board);
        }
        return open_device();
    }
    // Supported starts at 7, a value the device never answers with, so a parameter it leaves alone
    // shows as Supported 7. Value goes in as given (0xDEAD by default) because pin parameters
    // answer about the Value they receive. The call itself must succeed; the answer is read back
    // from `param`.
    Answer device_info(uint32_t device_id, uint32_t parameter, uint32_t value = 0xDEAD)
    {
        SPARAM param{.Parameter = parameter, .Value = value, .Supported = 7};
        SPARAM_LIST list{.NumOfParams = 1, .ParamPtr = &param};
        EXPECT_EQ(result_of(pass_thru_ioctl(device_id, GET_DEVICE_INFO, nullptr, &list)), Result{});
        return {param.Value, param.Supported};
    }
    // Same as `device_info`, but GET_PROTOCOL_INFO needs the protocol id, passed by pointer
    // through pInput.
    Answer protocol_info(uint32_t device_id, uint32_t protocol, uint32_t parameter, uint32_t value = 0xDEAD)
    {
        SPARAM param{.Parameter = parameter, .Value = value, .Supported = 7};
        SPARAM_LIST list{.NumOfParams = 1, .ParamPtr = &param};
        EXPECT_EQ(result_of(pass_thru_ioctl(device_id, GET_PROTOCOL_INFO, &protocol, &list)), Result{});
        return {param.Value, param.Supported};
    }
};

TEST_F(CapabilityQueries, DeviceInfoOfOneTypeOneBoard)
{
    const uint32_t device_id = open_with_boards({1});
    struct Case {
        uint32_t parameter;
        uint32_t value;
        Answer expected;
    };
    // Cases given 0xDEAD show whether the device writes Value (to 0 for J1850PWM_SUPPORTED) or
    // leaves it untouched. For the pin parameters the Value is echoed and only Supported tells
    // whether that pin choice is allowed, e.g. SHORT_TO_GND_J1962 accepts 0x4000 but not 0x0002, 0
    // or the two-pin 0x4001.
    const Case cases[] = {
        {SERIAL_NUMBER, 0, {123456, 1}},
        {CAN_SUPPORTED, 0, {0x0101, 1}},
        {ISO9141_SUPPORTED, 0, {0x0301, 1}},
        {ISO9141_SIMULTANEOUS, 0, {0x0201, 1}},
        {J1850VPW_SUPPORTED, 0, {0x0101, 1}},
        {UART_ECHO_BYTE_SUPPORTED, 0, {0x0100, 1}},
        {J1850PWM_SUPPORTED, 0xDEAD, {0, 0}},
        {21, 0xDEAD, {0, 0}},
        {MAX_NON_VOLATILE_STORAGE, 0, {10, 1}},
        {CONNECT_MEDIA, 0, {2, 1}},
        {SHORT_TO_GND_J1962, 0x4000, {0x4000, 1}},
        {SHORT_TO_GND_J1962, 0x0002, {0x0002, 0}},
        {SHORT_TO_GND_J1962, 0, {0, 0}},
        {SHORT_TO_GND_J1962, 0x4001, {0x4001, 0}},
        {PGM_VOLTAGE_J1962, 0x08000000, {0x08000000, 1}},
        {PGM_VOLTAGE_J1962, 0x10000000, {0x10000000, 0}},
        {CAN_PS_J1962, 0x00202000, {0x00202000, 1}},
        {CAN_PS_J1962, 0x00200000, {0x00200000, 0}},
        {CAN_PS_J1962, 0x00602000, {0x00602000, 0}},
        {J1939_PS_J1962, 0x00202000, {0x00202000, 0}},
        {73, 0xDEAD, {0xDEAD, 0}},
        // Each protocol's own counts, the simultaneous ones too.
        {J1850VPW_SIMULTANEOUS, 0, {0x0101, 1}},
        {ISO14230_SUPPORTED, 0, {0x0301, 1}},
        {ISO14230_SIMULTANEOUS, 0, {0x0201, 1}},
        {CAN_SIMULTANEOUS, 0, {0x0101, 1}},
        {ISO15765_SUPPORTED, 0, {0x0101, 1}},
        {ISO15765_SIMULTANEOUS, 0, {0x0101, 1}},
        {UART_ECHO_BYTE_SIMULTANEOUS, 0, {0x0100, 1}},
        // The K-line pins 7 and 15 of each K-line protocol.
        {ISO9141_PS_K_LINE_J1962, 0x00400000, {0x00400000, 1}},
        {ISO9141_PS_L_LINE_J1962, 0x00404000, {0x00404000, 1}},
        {ISO14230_PS_K_LINE_J1962, 0x00400000, {0x00400000, 1}},
        {ISO14230_PS_L_LINE_J1962, 0x00404000, {0x00404000, 1}},
        {0x7777, 0xDEAD, {0xDEAD, 0}},
    };
    for (const Case& c : cases) {
        // Labels any failure with the parameter number, since all cases share one device.
        SCOPED_TRACE(c.parameter);
        EXPECT_EQ(device_info(device_id, c.parameter, c.value), c.expected);
    }
}

// Pins run from 1 to 16, so each 16-bit half of Value has one bit per pin.
constexpr uint32_t highest_pin = 16;

// The parameter asked with 0xDEAD, then with every choice of none or one pin in each half of Value, the
// high half's pin counting first: (a << 16 | b) for a and b from 0 (no pin) to 16.
std::vector<SPARAM> every_pin_choice(uint32_t parameter)
{
    // Pin 0 stands for no pin and gives no bit; pin n gives bit n-1. Pins 6 and 14 give 0x20 << 16
    // | 0x2000 = 0x00202000, the CAN_PS_J1962 value accepted above.
    const auto bit_of = [](uint32_t pin) { return pin == 0 ? 0u : 1u << (pin - 1); };
    // The 0xDEAD entry comes first, then 17 × 17 = 289 pin choices, 290 entries in all.
    std::vector<SPARAM> params{{.Parameter = parameter, .Value = 0xDEAD, .Supported = 7}};
    for (uint32_t high = 0; high <= highest_pin; ++high)
        for (uint32_t low = 0; low <= highest_pin; ++low)
            params.push_back({.Parameter = parameter, .Value = bit_of(high) << 16 | bit_of(low), .Supported = 7});
    return params;
}

// The answers to `every_pin_choice` in short: "v/s" when the parameter sets one answer whatever it is
// given; else the pin choices it supports, leaving Value as given ("a-b", with "a-*" and "*-b" where
// the other half does not matter); empty when it supports none.
std::string summary_of(const std::vector<SPARAM>& asked, const std::vector<SPARAM>& answered)
{
    // A parameter that overwrote 0xDEAD and gave the same Value and Supported for every entry has
    // a fixed answer, printed as hex Value and Supported; SERIAL_NUMBER 123456 prints as
    // "0x1e240/1".
    const SPARAM& first = answered[0];
    if (first.Value != asked[0].Value && std::all_of(answered.begin(), answered.end(), [&](const SPARAM& p) {
            return p.Value == first.Value && p.Supported == first.Supported;
        })) {
        std::ostringstream out;
        out << std::hex << "0x" << first.Value << "/" << first.Supported;
        return out.str();
    }
    // Otherwise the parameter must echo every Value and answer Supported 0 or 1, and must refuse
    // 0xDEAD. Any breach returns a text naming it, which then fails the map comparison in the test
    // with that reason shown.
    constexpr uint32_t choices = highest_pin + 1;
    bool supported[choices][choices] = {};
    for (size_t i = 0; i < answered.size(); ++i) {
        if (answered[i].Value != asked[i].Value)
            return "changed the Value of " + std::to_string(asked[i].Value);
        if (answered[i].Supported > 1)
            return "Supported " + std::to_string(answered[i].Supported);
        if (i == 0 && answered[i].Supported != 0)
            return "supported with 0xDEAD";
        // Entry i maps back to its pin choice through i - 1, matching the nested loops in
        // `every_pin_choice`: i = 1 is 0-0, i = 18 is 1-0.
        if (i != 0)
            supported[(i - 1) / choices][(i - 1) % choices] = answered[i].Supported == 1;
    }
    std::string text;
    const auto add = [&](const std::string& choice) { text += (text.empty() ? "" : " ") + choice; };
    bool listed[choices][choices] = {};
    // A high pin supported with every low choice, none included, becomes "a-*". Its cells are
    // marked listed so the pair loop below skips them.
    for (uint32_t high = 0; high < choices; ++high)
        if (std::all_of(supported[high], supported[high] + choices, [](bool s) { return s; })) {
            add(std::to_string(high) + "-*");
            std::fill(listed[high], listed[high] + choices, true);
        }
    // Likewise a low pin supported under every high choice becomes "*-b". A cell can be covered by
    // both a row and a column, and the listed marks keep it from being added a third time.
    for (uint32_t low = 0; low < choices; ++low)
        if (std::all_of(supported, supported + choices, [&](const bool(&row)[choices]) { return row[low]; })) {
            add("*-" + std::to_string(low));
            for (auto& row : listed)
                row[low] = true;
        }
    // Pairs covered by neither pattern are listed one by one. Example: ISO9141_PS_K_LINE_J1962
    // accepts 0x00400000 (pin 7, no low pin) and 0x00404000 (pins 7 and 15), giving "7-0 7-15"
    // followed by "15-0".
    for (uint32_t high = 0; high < choices; ++high)
        for (uint32_t low = 0; low < choices; ++low)
            if (supported[high][low] && !listed[high][low])
                add(std::to_string(high) + "-" + std::to_string(low));
    return text;
}

// Every parameter's whole answer, for every pin choice, on a device of one main board of type 1.
TEST_F(CapabilityQueries, DeviceInfoOfEveryParameter)
{
    const uint32_t device_id = open_with_boards({1});
    const auto summary = [&](uint32_t parameter) {
        const std::vector<SPARAM> asked = every_pin_choice(parameter);
        std::vector<SPARAM> answered = asked;
        // A list holds each known parameter at most once, so at most as many as there are.
        constexpr size_t most_in_a_list = 80;
        for (size_t first = 0; first < answered.size(); first += most_in_a_list) {
            SPARAM_LIST list{.NumOfParams = static_cast<uint32_t>(std::min(most_in_a_list, answered.size() - first)),
                             .ParamPtr = answered.data() + first};
            EXPECT_EQ(result_of(pass_thru_ioctl(device_id, GET_DEVICE_INFO, nullptr, &list)), Result{});
        }
        // The summary compares against `asked`, a copy taken before the device wrote into
        // `answered`.
        return summary_of(asked, answered);
    };
    std::map<uint32_t, std::string> answers;
    const auto add = [&](uint32_t parameter) {
        // An empty summary means every choice was refused with Value left as given. Such
        // parameters stay out of the map, so `expected` lists only parameters that gave some
        // answer.
        if (std::string text = summary(parameter); !text.empty())
            answers[parameter] = text;
    };
    // Every parameter from 0 to 0x110 is asked, plus three far outside that range.
    for (uint32_t parameter = 0; parameter <= 0x110; ++parameter)
        add(parameter);
    for (uint32_t parameter : {0x7777u, 0x8000u, 0xFFFFFFFFu})
        add(parameter);
    const std::map<uint32_t, std::string> expected = {
        {SERIAL_NUMBER, "0x1e240/1"},
        {J1850PWM_SUPPORTED, "0x0/0"},
        {J1850VPW_SUPPORTED, "0x101/1"},
        {ISO9141_SUPPORTED, "0x301/1"},
        {ISO14230_SUPPORTED, "0x301/1"},
        {CAN_SUPPORTED, "0x101/1"},
        {ISO15765_SUPPORTED, "0x101/1"},
        {SCI_A_ENGINE_SUPPORTED, "0x0/0"},
        {SCI_A_TRANS_SUPPORTED, "0x0/0"},
        {SCI_B_ENGINE_SUPPORTED, "0x0/0"},
        {SCI_B_TRANS_SUPPORTED, "0x0/0"},
        {SW_ISO15765_SUPPORTED, "0x0/0"},
        {SW_CAN_SUPPORTED, "0x0/0"},
        {GM_UART_SUPPORTED, "0x0/0"},
        {UART_ECHO_BYTE_SUPPORTED, "0x100/1"},
        {HONDA_DIAGH_SUPPORTED, "0x0/0"},
        {J1939_SUPPORTED, "0x0/0"},
        {J1708_SUPPORTED, "0x0/0"},
        {TP2_0_SUPPORTED, "0x0/0"},
        {J2610_SUPPORTED, "0x0/0"},
        {ANALOG_IN_SUPPORTED, "0x0/0"},
        {MAX_NON_VOLATILE_STORAGE, "0xa/1"},
        {SHORT_TO_GND_J1962, "*-1 *-9 *-15"},
        {PGM_VOLTAGE_J1962, "12-*"},
        {J1850VPW_PS_J1962, "2-0"},
        {ISO9141_PS_K_LINE_J1962, "7-0 7-15 15-0"},
        {ISO9141_PS_L_LINE_J1962, "7-0 7-15 15-0"},
        {ISO14230_PS_K_LINE_J1962, "7-0 7-15 15-0"},
        {ISO14230_PS_L_LINE_J1962, "7-0 7-15 15-0"},
        {CAN_PS_J1962, "6-14"},
        {ISO15765_PS_J1962, "6-14"},
        {UART_ECHO_BYTE_PS_J1962, "7-0"},
        {FT_CAN_SUPPORTED, "0x0/0"},
        {FT_ISO15765_SUPPORTED, "0x0/0"},
        {J1850PWM_SIMULTANEOUS, "0x0/0"},
        {J1850VPW_SIMULTANEOUS, "0x101/1"},
        {ISO9141_SIMULTANEOUS, "0x201/1"},
        {ISO14230_SIMULTANEOUS, "0x201/1"},
        {CAN_SIMULTANEOUS, "0x101/1"},
        {ISO15765_SIMULTANEOUS, "0x101/1"},
        {SCI_A_ENGINE_SIMULTANEOUS, "0x0/0"},
        {SCI_A_TRANS_SIMULTANEOUS, "0x0/0"},
        {SCI_B_ENGINE_SIMULTANEOUS, "0x0/0"},
        {SCI_B_TRANS_SIMULTANEOUS, "0x0/0"},
        {SW_ISO15765_SIMULTANEOUS, "0x0/0"},
        {SW_CAN_SIMULTANEOUS, "0x0/0"},
        {GM_UART_SIMULTANEOUS, "0x0/0"},
        {UART_ECHO_BYTE_SIMULTANEOUS, "0x100/1"},
        {HONDA_DIAGH_SIMULTANEOUS, "0x0/0"},
        {J1939_SIMULTANEOUS, "0x0/0"},
        {J1708_SIMULTANEOUS, "0x0/0"},
        {TP2_0_SIMULTANEOUS, "0x0/0"},
        {J2610_SIMULTANEOUS, "0x0/0"},
        {ANALOG_IN_SIMULTANEOUS, "0x0/0"},
        {TP1_6_SUPPORTED, "0x0/0"},
        {TP1_6_SIMULTANEOUS, "0x0/0"},
        {CONNECT_MEDIA, "0x2/1"},
        {KW82_SUPPORTED, "0x0/0"},
        {KW82_SIMULTANEOUS, "0x0/0"},
        {LIN_SUPPORTED, "0x0/0"},
        {LIN_SIMULTANEOUS, "0x0/0"},
    };
    // Comparing whole maps fails on a missing parameter, an extra one, or a different summary.
    EXPECT_EQ(answers, expected);
}

// Unlike the configuration lists, the information list has no upper count.
TEST_F(CapabilityQueries, DeviceInfoAnswersAListOfAnyLength)
{
    const uint32_t device_id = open_with_boards({1});
    // All 60 entries name the same parameter, so each duplicate must be answered on its own.
    std::vector<SPARAM> params(60, SPARAM{.Parameter = MAX_NON_VOLATILE_STORAGE, .Value = 0, .Supported = 0});
    // The last entry is a different parameter, so its answer shows the device reached the end of
    // the list.
    params.back().Parameter = CONNECT_MEDIA;
    SPARAM_LIST list{.NumOfParams = static_cast<uint32_t>(params.size()), .ParamPtr = params.data()};
    ASSERT_EQ(result_of(pass_thru_ioctl(device_id, GET_DEVICE_INFO, nullptr, &list)), Result{});
    // Checking the first, next-to-last and last entries covers both ends of the duplicates and the
    // odd entry.
    EXPECT_EQ((Answer{params[0].Value, params[0].Supported}), (Answer{10, 1}));
    EXPECT_EQ((Answer{params[58].Value, params[58].Supported}), (Answer{10, 1}));
    EXPECT_EQ((Answer{params[59].Value, params[59].Supported}), (Answer{2, 1}));
}

TEST_F(CapabilityQueries, CountsFollowTheBoardSet)
{
    struct Case {
        std::vector<uint8_t> boards;
        uint32_t parameter;
        Answer expected;
    };
    // Board type 5 refuses PGM_VOLTAGE_J1962 entirely. Two type-1 boards raise CAN_SIMULTANEOUS
    // from 0x0101 to 0x0201, while CAN_SUPPORTED stays 0x0101.
    const Case cases[] = {
        {{5}, PGM_VOLTAGE_J1962, {0, 0}},
        {{1, 1}, CAN_SIMULTANEOUS, {0x0201, 1}},
        {{1, 1}, CAN_SUPPORTED, {0x0101, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameter);
        const uint32_t device_id = open_with_boards(c.boards);
        EXPECT_EQ(device_info(device_id, c.parameter, 0), c.expected);
        // Each case opens its own device with its own boards, and it is closed before the next
        // case rebuilds the board set.
        pass_thru_close(device_id);
    }
}

TEST_F(CapabilityQueries, SerialNumbersThatAreNotSixteenCharactersGiveZero)
{
    // Serials one character short of and one past sixteen, both of which the device reports as 0
    // with Supported 1.
    for (const std::string& serial : {std::string("QZ7SIM000123456"), std::string("QZ7SIM00012345678")}) {
        SCOPED_TRACE(serial);
        // Slot 0 is replaced with a board carrying this serial before the device is opened.
        devices[0].model().set_board(0, vz::sim::default_main_board(serial));
        const uint32_t device_id = open_device();
        EXPECT_EQ(device_info(device_id, SERIAL_NUMBER, 0xDEAD), (Answer{0, 1}));
        pass_thru_close(device_id);
    }
}

// The serial number as the device hands it out at the time of the query.
TEST_F(CapabilityQueries, SerialNumberFromItsSixDigits)
{
    // Opened once; the serial string is then changed on the model between queries, so each answer
    // must come from the string current at that query.
    const uint32_t device_id = open_with_boards({1});
    struct Case {
        std::string serial;
        uint32_t value;
    };
    // "QZ7SIM00012ab567" has "12ab56" in its six digit places; reading stops at 'a', giving 12. A
    // string with no leading digit there, or of the wrong length, gives 0.
    const Case cases[] = {
        {"QZ7SIM0009876543", 987654},
        {"QZ7SIM000987654", 0},
        {"QZ7SIM00098765432", 0},
        {"QZ7SIM000987654" + std::string(45, '3'), 0},
        {"", 0},
        // Digits are read from the start of the six; what follows them is ignored.
        {"QZ7SIM00012ab567", 12},
        {"QZ7SIM000ab12567", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        // Replaces string 0 of board 0 on the model, the string the device returns as its serial.
        devices[0].model().set_string(0, 0, c.serial);
        EXPECT_EQ(device_info(device_id, SERIAL_NUMBER, 0xDEAD), (Answer{c.value, 1}));
    }
}

TEST_F(CapabilityQueries, ProtocolInfoByFamily)
{
    const uint32_t device_id = open_with_boards({1});
    struct Case {
        uint32_t protocol;
        uint32_t parameter;
        uint32_t value;
        Answer expected;
    };
    // For DESIRED_DATA_RATE the rate given is echoed and Supported says whether the protocol
    // accepts it, e.g. CAN takes 500000 but not 500001, and ISO15765 takes 250000 but not 10400.
    // The numbered parameters show, per family, which ones are answered with a value, which are
    // only marked supported, and which are refused.
    const Case cases[] = {
        {CAN, TIMESTAMP_RESOLUTION, 0, {100, 1}},
        {ISO9141, TIMESTAMP_RESOLUTION, 0, {100, 1}},
        {CAN, 1, 0xDEAD, {0xDEAD, 0}},
        {CAN, DESIRED_DATA_RATE, 500000, {500000, 1}},
        {CAN, DESIRED_DATA_RATE, 500001, {500001, 0}},
        {ISO9141, DESIRED_DATA_RATE, 10400, {10400, 1}},
        {ISO9141, DESIRED_DATA_RATE, 4, {4, 0}},
        {ISO14230_PS, DESIRED_DATA_RATE, 500000, {500000, 1}},
        {ISO14230_PS, DESIRED_DATA_RATE, 500001, {500001, 0}},
        {J1850VPW, DESIRED_DATA_RATE, 5, {5, 1}},
        {J1850VPW_PS, DESIRED_DATA_RATE, 500001, {500001, 0}},
        {UART_ECHO_BYTE_PS, DESIRED_DATA_RATE, 10400, {10400, 1}},
        {UART_ECHO_BYTE_PS, DESIRED_DATA_RATE, 4, {4, 0}},
        {ISO15765, DESIRED_DATA_RATE, 250000, {250000, 1}},
        {ISO15765, DESIRED_DATA_RATE, 10400, {10400, 0}},
        {CAN, 2, 0, {10, 1}},
        {ISO15765, 2, 0xDEAD, {0xDEAD, 0}},
        {ISO15765, 6, 0, {11, 1}},
        {ISO15765, 18, 0, {64, 1}},
        {ISO9141, 15, 0xDEAD, {0xDEAD, 1}},
        {ISO9141_PS, 15, 0xDEAD, {0xDEAD, 0}},
        {ISO14230, 14, 0, {15, 1}},
        {UART_ECHO_BYTE_PS, 5, 0xDEAD, {0xDEAD, 0}},
        {CAN, 16, 0xDEAD, {0xDEAD, 1}},
        {CAN, 28, 0xDEAD, {0xDEAD, 0}},
    };
    for (const Case& c : cases) {
        // Folds protocol and parameter into one number to name the case, e.g. protocol 6 with
        // parameter 18 shows as 6018.
        SCOPED_TRACE(c.protocol * 1000 + c.parameter);
        EXPECT_EQ(protocol_info(device_id, c.protocol, c.parameter, c.value), c.expected);
    }
}

TEST_F(CapabilityQueries, RefusalsInTheirOrder)
{
    const uint32_t device_id = open_with_boards({1});
    SPARAM param{};
    // `no_params` claims one parameter but gives no array, so only the ParamPtr check can refuse
    // it.
    SPARAM_LIST list{.NumOfParams = 1, .ParamPtr = &param}, no_params{.NumOfParams = 1, .ParamPtr = nullptr};
    // J1850PWM, which the device reports as unsupported, so GET_PROTOCOL_INFO refuses it by
    // protocol.
    uint32_t protocol = J1850PWM;
    const auto ioctl = [&](uint32_t handle, uint32_t id, void* in, void* out) {
        return result_of(pass_thru_ioctl(handle, id, in, out));
    };
    // Each call breaks one argument, and the expected status and last-error text are exact. The
    // device id is refused even when the other arguments are valid.
    EXPECT_EQ(ioctl(99, GET_DEVICE_INFO, nullptr, &list), (Result{ERR_INVALID_DEVICE_ID, "DeviceID 99 is invalid"}));
    EXPECT_EQ(ioctl(device_id, GET_DEVICE_INFO, &protocol, &list),
              (Result{ERR_FAILED, "Parameter pInput must be NULL"}));
    EXPECT_EQ(ioctl(device_id, GET_DEVICE_INFO, nullptr, nullptr),
              (Result{ERR_NULL_PARAMETER, "Parameter pOutput cannot be NULL"}));
    EXPECT_EQ(ioctl(device_id, GET_DEVICE_INFO, nullptr, &no_params),
              (Result{ERR_NULL_PARAMETER, "Parameter pParamList->ParamPtr cannot be NULL"}));
    EXPECT_EQ(ioctl(device_id, GET_PROTOCOL_INFO, nullptr, &list),
              (Result{ERR_NULL_PARAMETER, "Parameter pInput cannot be NULL"}));
    EXPECT_EQ(ioctl(device_id, GET_PROTOCOL_INFO, &protocol, &list),
              (Result{ERR_INVALID_PROTOCOL_ID, "Protocol not supported 2:J1850PWM"}));
    // CAN is supported, so this call gets past the protocol check and reaches the null ParamPtr.
    protocol = CAN;
    EXPECT_EQ(ioctl(device_id, GET_PROTOCOL_INFO, &protocol, &no_params),
              (Result{ERR_NULL_PARAMETER, "Parameter pParamList->ParamPtr cannot be NULL"}));
    // The serial number's transaction error fails the whole call.
    devices[0].script().next(wire::cGetString, vz::sim::ScriptedReply{.status = 2, .text = "no"});
    param.Parameter = SERIAL_NUMBER;
    EXPECT_NE(ioctl(device_id, GET_DEVICE_INFO, nullptr, &list).code, STATUS_NOERROR);
}

} // namespace
