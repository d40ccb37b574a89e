/*
 * Checks the helpers that turn configuration values, device-info and protocol-info answers,
 * programming voltages, pin numbers and repeat conditions into wide text. Most tests are tables of
 * inputs and expected texts, each run through one helper. The stream writers are wrapped so their
 * output can be compared as whole strings. The last two tests check that the writers print decimal
 * on a stream set to hex and leave its state as they found it, and that the description wrapper
 * types print the same text under any format letter.
 */
#include "passthru/common/value_descriptions.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>

#include "passthru/common/format.h"

namespace {

// The three helpers each write one answer into a fresh wide string stream and return what was
// written, so a case compares the whole text and not a stream.
std::wstring described(const SCONFIG& config)
{
    std::wostringstream out;
    sconfig_value_description(out, config);
    return out.str();
}
std::wstring described_device_info(const SPARAM& param)
{
    std::wostringstream out;
    device_info_value_description(out, param);
    return out.str();
}
std::wstring described_protocol_info(const SPARAM& param)
{
    std::wostringstream out;
    protocol_info_value_description(out, param);
    return out.str();
}

// Voltages are in thousandths of a volt, and only 5000 through 20000 are printed as volts, with
// trailing zeros dropped: 13500 becomes "13.5 V" and 12345 becomes "12.345 V". The neighbours 4999
// and 20001, zero, and 0xFFFFFFFD fall back to "value:?voltage?". Only the top two values have
// names of their own.
TEST(ValueDescriptions, ProgrammingVoltageAndPin)
{
    const struct {
        uint32_t voltage;
        const wchar_t* text;
    } voltages[] = {
        {4999, L"4999:?voltage?"}, {5000, L"5 V"},           {12000, L"12 V"},
        {13500, L"13.5 V"},        {12345, L"12.345 V"},     {20000, L"20 V"},
        {20001, L"20001:?voltage?"}, {0, L"0:?voltage?"},    {0xFFFFFFFD, L"4294967293:?voltage?"},
        {0xFFFFFFFE, L"SHORT_TO_GROUND"}, {0xFFFFFFFF, L"VOLTAGE_OFF"},
    };
    // Streaming the input after the check names the failing row in the message.
    for (const auto& c : voltages)
        EXPECT_EQ(voltage_text(c.voltage), c.text) << c.voltage;

    // Pin 0 has its own text, 1 through 16 are J1962 connector pins, and 17 and above are unknown.
    const struct {
        uint32_t pin;
        const wchar_t* text;
    } pins[] = {{0, L"auxilary output"}, {1, L"j1962 pin 1"}, {15, L"j1962 pin 15"},
                {16, L"j1962 pin 16"},  {17, L"17:?pin?"},    {0xFFFFFFFF, L"4294967295:?pin?"}};
    for (const auto& c : pins)
        EXPECT_EQ(pin_number_text(c.pin), c.text) << c.pin;
}

// Enumerated kinds print the number, a colon and the name, and unknown numbers print
// "number:?tag?". STMIN keeps 0..127 as milliseconds and maps 241..249 to tenths: 0xF5 is 245, and
// 245 − 240 = 5 gives "0.5 ms". 128..240 and 250..255 are reserved, and anything past one byte is
// unknown. A pin pair puts one pin in each byte (0x060E gives pins 6 and 14). A zero low byte
// prints the first pin alone, and only the whole value zero means not assigned, so 0x0001 still
// prints pin 0.
TEST(ValueDescriptions, ConfigurationValueTexts)
{
    using K = SconfigValueKind;
    const struct {
        K kind;
        uint32_t value;
        const wchar_t* text;
    } cases[] = {
        {K::network_line, 0, L"0:BUS_NORMAL"},
        {K::network_line, 2, L"2:BUS_MINUS"},
        {K::network_line, 3, L"3:?networkline?"},
        {K::parity, 0, L"0:NO_PARITY"},
        {K::parity, 1, L"1:ODD_PARITY"},
        {K::parity, 2, L"2:EVEN_PARITY"},
        {K::parity, 7, L"7:?parity?"},
        {K::data_bits, 0, L"0:8 data bits"},
        {K::data_bits, 1, L"1:7 data bits"},
        {K::data_bits, 2, L"2:?data bits?"},
        {K::five_baud_mode, 0, L"0:Initialization as defined in ISO9141-2 and ISO14230-4"},
        {K::five_baud_mode, 1, L"1:ISO9141 initialization followed by interface sending inverted Key Byte 2"},
        {K::five_baud_mode, 2, L"2:ISO9141 initialization followed by ECU sending inverted address"},
        {K::five_baud_mode, 3, L"3:Initialization as defined in ISO 9141"},
        {K::five_baud_mode, 4, L"4:?fivebaudmod?"},
        {K::mixed_format, 0, L"0:CAN_MIXED_FORMAT_OFF"},
        {K::mixed_format, 1, L"1:CAN_MIXED_FORMAT_ON"},
        {K::mixed_format, 2, L"2:CAN_MIXED_FORMAT_ALL_FRAMES"},
        {K::mixed_format, 3, L"3:?mixedformat?"},
        {K::speed_change, 0, L"0:DISBLE_SPDCHANGE"},
        {K::speed_change, 1, L"1:ENABLE_SPDCHANGE"},
        {K::speed_change, 2, L"2:?speedchange?"},
        {K::resistor_switch, 0, L"0:DISCONNECT_RESISTOR"},
        {K::resistor_switch, 1, L"1:CONNECT_RESISTOR"},
        {K::resistor_switch, 2, L"2:AUTO_RESISTOR"},
        {K::resistor_switch, 0xFFFFFFFF, L"4294967295:?resistor?"},
        {K::stmin, 0, L"0 ms"},
        {K::stmin, 127, L"127 ms"},
        {K::stmin, 128, L"Reserved value"},
        {K::stmin, 240, L"Reserved value"},
        {K::stmin, 241, L"0.1 ms"},
        {K::stmin, 0xF5, L"0.5 ms"},
        {K::stmin, 249, L"0.9 ms"},
        {K::stmin, 0xFA, L"Reserved value"},
        {K::stmin, 255, L"Reserved value"},
        {K::stmin, 0x100, L"?stmin?"},
        {K::pin_pair, 0, L"pins not assigned"},
        {K::pin_pair, 0x060E, L"pin 6 / pin 14"},
        {K::pin_pair, 0x0300, L"pin 3"},
        {K::pin_pair, 0x0001, L"pin 0 / pin 1"},
    };
    // The kind is printed as an int because the enum has no stream operator here.
    for (const auto& c : cases)
        EXPECT_EQ(sconfig_value_text(c.kind, c.value), c.text) << int(c.kind) << " " << c.value;
}

// The SCONFIG parameter picks the form. P2_MAX, P3_MIN and P4_MIN count half milliseconds (41
// gives 20.5 ms, 110 gives 55 ms), while W1_MAX and TWUP print whole milliseconds. Any nonzero
// LOOPBACK is ON. NODE_ADDRESS is lowercase hex of at least two digits. Identifiers and
// non-volatile stores print eight hex digits, and the pad byte prints decimal. For BS_TX and
// STMIN_TX, 0xFFFF means use the vehicle's value. Unknown parameters, and some known ones, print
// "no description".
TEST(ValueDescriptions, ConfigurationDescriptions)
{
    const struct {
        SCONFIG config;
        const wchar_t* text;
    } cases[] = {
        {{DATA_RATE, 500000}, L"500000 baud"},
        {{LOOPBACK, 0}, L"Loopback OFF"},
        {{LOOPBACK, 2}, L"Loopback ON"},
        {{NODE_ADDRESS, 0x0A}, L"0a"},
        {{NODE_ADDRESS, 0x1F3}, L"1f3"},
        {{NETWORK_LINE, 1}, L"1:BUS_PLUS"},
        {{P1_MAX, 0}, L"0 ms"},
        {{P2_MAX, 41}, L"20.5 ms"},
        {{P3_MIN, 110}, L"55 ms"},
        {{P4_MIN, 1}, L"0.5 ms"},
        {{W1_MAX, 300}, L"300 ms"},
        {{TWUP, 50}, L"50 ms"},
        {{N_CS_MIN, 0}, L"0 ms"},
        {{UEB_T9_MIN, 7}, L"7 ms"},
        {{TP2_0_T3, 9}, L"9 ms"},
        {{PARITY, 2}, L"2:EVEN_PARITY"},
        {{BIT_SAMPLE_POINT, 80}, L"80%"},
        {{SYNC_JUMP_WIDTH, 15}, L"15%"},
        {{ISO15765_BS, 8}, L"8"},
        {{VZ_ISO15765_PAD_BYTE, 0xCC}, L"204"},
        {{ISO15765_STMIN, 0xF5}, L"0.5 ms"},
        {{DATA_BITS, 1}, L"1:7 data bits"},
        {{FIVE_BAUD_MOD, 9}, L"9:?fivebaudmod?"},
        {{BS_TX, 0xFFFF}, L"use the value reported by the vehicle"},
        {{BS_TX, 4}, L"4"},
        {{STMIN_TX, 0xFFFF}, L"use the value reported by the vehicle"},
        {{STMIN_TX, 0xFA}, L"Reserved value"},
        {{STMIN_TX, 20}, L"20 ms"},
        {{CAN_MIXED_FORMAT, 2}, L"2:CAN_MIXED_FORMAT_ALL_FRAMES"},
        {{J1962_PINS, 0x060E}, L"pin 6 / pin 14"},
        {{J1708_PINS, 0}, L"pins not assigned"},
        {{SW_CAN_SPEEDCHANGE_ENABLE, 0}, L"0:DISBLE_SPDCHANGE"},
        {{SW_CAN_RES_SWITCH, 2}, L"2:AUTO_RESISTOR"},
        {{TP2_0_IDENTIFIER, 0x200}, L"00000200"},
        {{NON_VOLATILE_STORE_1, 42}, L"0000002a"},
        {{NON_VOLATILE_STORE_10, 0xDEADBEEF}, L"deadbeef"},
        {{0x9999, 1}, L"no description"},
        {{ACTIVE_CHANNELS, 1}, L"no description"},
        {{VZ_RETRY_MAX, 3}, L"no description"},
    };
    // The parameter number names the failing row.
    for (const auto& c : cases)
        EXPECT_EQ(described(c.config), c.text) << c.config.Parameter;
}

// For the *_SUPPORTED and *_SIMULTANEOUS answers, the third byte of Value counts _CHx and the
// second counts _PS. A nonzero low part appends the protocol name: 0x00020101 gives "2 _CHx, 1
// _PS, and CAN". Supported set to 0 replaces all of this with "is not supported". Where a
// not-supported pin answer cannot name a pin, as for 0x0000 or 0x0300, Value is printed as eight
// hex digits. LIN, TP1_6 and unknown parameters write nothing.
TEST(ValueDescriptions, DeviceInfoAnswers)
{
    const struct {
        SPARAM param;
        const wchar_t* text;
    } cases[] = {
        {{SERIAL_NUMBER, 123456, 1}, L"123456"},
        {{PART_NUMBER, 7, 0}, L"is not supported"},
        {{CONNECT_MEDIA, 1, 1}, L"1"},
        {{CAN_SUPPORTED, 0x00020101, 1}, L"2 _CHx, 1 _PS, and CAN"},
        {{CAN_SUPPORTED, 0x00020100, 1}, L"2 _CHx, 1 _PS"},
        {{CAN_SUPPORTED, 0x00020101, 0}, L"is not supported"},
        {{J1850PWM_SUPPORTED, 0x00000001, 1}, L"0 _CHx, 0 _PS, and J1850PWM"},
        {{SW_CAN_SUPPORTED, 0x00010101, 1}, L"1 _CHx, 1 _PS, and UNKNOWN"},
        {{ANALOG_IN_SUPPORTED, 0x00060000, 1}, L"6 _CHx, 0 _PS"},
        {{ISO15765_SIMULTANEOUS, 0x00000201, 1}, L"0 _CHx, 2 _PS, and ISO15765"},
        {{SCI_B_TRANS_SIMULTANEOUS, 0x01, 1}, L"0 _CHx, 0 _PS, and SCI_B_TRANS"},
        {{KW82_SUPPORTED, 0x01, 1}, L"0 _CHx, 0 _PS, and UNKNOWN"},
        {{FT_CAN_SUPPORTED, 0x01, 0}, L"is not supported"},
        {{SHORT_TO_GND_J1962, 0x0000, 0}, L"is NOT supported for pParam->Value=00000000"},
        {{SHORT_TO_GND_J1962, 0x0100, 0}, L"is NOT supported on pin 9"},
        {{SHORT_TO_GND_J1962, 0x0300, 0}, L"is NOT supported for pParam->Value=00000300"},
        {{SHORT_TO_GND_J1962, 0x8100, 1}, L"is supported on pin 16"},
        {{SHORT_TO_GND_J1962, 0x00010000, 1}, L"is supported on pin 0"},
        {{PGM_VOLTAGE_J1962, 0x40000000, 1}, L"is supported on pin 15"},
        {{PGM_VOLTAGE_J1962, 0x00004000, 0}, L"is NOT supported for pParam->Value=00004000"},
        {{CAN_PS_J1962, 0x00200040, 1}, L"is supported on 6 / 7"},
        {{CAN_PS_J1962, 0x00200000, 1}, L"is supported on 6"},
        {{CAN_PS_J1962, 0x00200040, 0}, L"is NOT supported on 6 / 7"},
        {{J1708_PS_J1708, 0x00010000, 0}, L"is NOT supported on 1"},
        {{KW82_PS_J1962, 0x00600040, 0}, L"is NOT supported for pParam->Value=00600040"},
        {{TP1_6_PS_J1962, 0x00200060, 0}, L"is NOT supported for pParam->Value=00200060"},
        {{FT_CAN_PS_J1962, 0, 0}, L"is NOT supported for pParam->Value=00000000"},
        {{LIN_SUPPORTED, 0x00010101, 1}, L""},
        {{LIN_PS_J1962, 0x00200040, 1}, L""},
        {{TP1_6_SUPPORTED, 1, 1}, L""},
        {{0x4A, 1, 1}, L""},
        {{0, 1, 1}, L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(described_device_info(c.param), c.text) << c.param.Parameter << " " << c.param.Value;
}

// The low protocol numbers and the range from 0x35 map to the same names 0x33 apart: 0x02 and 0x35
// are J1850PWM, and 0x06 and 0x39 are CAN. Numbers outside these, including 0x01, 0x0C, 0x34 and
// 0x3F, are UNKNOWN. STREQ is used because a pointer is returned.
TEST(ValueDescriptions, DeviceInfoProtocolNames)
{
    const struct {
        uint32_t parameter;
        const wchar_t* name;
    } cases[] = {
        {0x01, L"UNKNOWN"},       {0x02, L"J1850PWM"},     {0x35, L"J1850PWM"},    {0x03, L"J1850VPW"},
        {0x36, L"J1850VPW"},      {0x06, L"CAN"},          {0x39, L"CAN"},         {0x0B, L"SCI_B_TRANS"},
        {0x3E, L"SCI_B_TRANS"},   {0x0C, L"UNKNOWN"},      {0x34, L"UNKNOWN"},     {0x3F, L"UNKNOWN"},
        {0xFFFFFFFF, L"UNKNOWN"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(device_info_protocol_name(c.parameter), c.name) << c.parameter;
}

// DESIRED_DATA_RATE prints the rate before its verdict. Yes-or-no answers ignore Value (0 with
// Supported 1 is still "is supported"). Counts print Value only when Supported is set, and
// otherwise "not reported". Unknown parameters write nothing.
TEST(ValueDescriptions, ProtocolInfoAnswers)
{
    const struct {
        SPARAM param;
        const wchar_t* text;
    } cases[] = {
        {{DESIRED_DATA_RATE, 500000, 0}, L"500000 is not supported"},
        {{DESIRED_DATA_RATE, 500000, 1}, L"500000 supported"},
        {{L_LINE_SUPPORTED, 0, 1}, L"is supported"},
        {{CAN_MIXED_FORMAT_SUPPORTED, 1, 0}, L"is not supported"},
        {{MAX_PASS_FILTER, 10, 0}, L"not reported"},
        {{MAX_PASS_FILTER, 10, 1}, L"10"},
        {{MAX_RX_BUFFER_SIZE, 4096, 1}, L"4096"},
        {{TIMESTAMP_RESOLUTION, 1, 1}, L"1"},
        {{0, 1, 1}, L""},
        {{0x1C, 1, 1}, L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(described_protocol_info(c.param), c.text) << c.param.Parameter;
}

// Only conditions 0 and 1 have names, and any other number prints as "n:?condition?".
TEST(ValueDescriptions, RepeatConditions)
{
    const struct {
        uint32_t condition;
        const wchar_t* text;
    } cases[] = {{0, L"0:REPEAT_MESSAGE_UNTIL_MATCH"}, {1, L"1:REPEAT_MESSAGE_WHILE_MATCH"}, {2, L"2:?condition?"}};
    for (const auto& c : cases) {
        std::wostringstream out;
        write_repeat_condition(out, c.condition);
        EXPECT_EQ(out.str(), c.text);
    }
}

// The stream is set to hex with fill '*' first. 10400, the counts 0x0C and 0x0B (printed as 12 and
// 11) and condition 10 still come out decimal, and the node address keeps its own two-digit hex
// "05". Each writer returns the stream, so the output can be chained. The final "*ff" for 255 at
// width 3 shows that hex and the fill were restored afterwards.
TEST(ValueDescriptions, DecimalWhateverTheStreamAndTheStreamKeepsItsFormat)
{
    std::wostringstream out;
    out << std::hex << std::setfill(L'*');
    sconfig_value_description(out, {DATA_RATE, 10400}) << L' ';
    sconfig_value_description(out, {NODE_ADDRESS, 5}) << L' ';
    device_info_value_description(out, {CAN_SUPPORTED, 0x000C0B01, 1}) << L' ';
    write_repeat_condition(out, 10) << L' ' << std::setw(3) << 255;
    EXPECT_EQ(out.str(), L"10400 baud 05 12 _CHx, 11 _PS, and CAN 10:?condition? *ff");
}

// Each wrapper prints its own description whatever the conversion letter, so %d and %x give the
// same text as %s. The trace names the format of a failing round.
TEST(ValueDescriptions, FormattedDescriptionsPrintTheirOwnForm)
{
    for (const wchar_t* format : {L"%s", L"%d", L"%x"}) {
        SCOPED_TRACE(testing::Message() << format);
        EXPECT_EQ(wfmt(format, SconfigDescription{{P2_MAX, 41}}), L"20.5 ms");
        EXPECT_EQ(wfmt(format, DeviceInfoDescription{{CAN_PS_J1962, 0x00200040, 1}}), L"is supported on 6 / 7");
        EXPECT_EQ(wfmt(format, ProtocolInfoDescription{{MAX_PASS_FILTER, 10, 1}}), L"10");
        EXPECT_EQ(wfmt(format, RepeatCondition{1}), L"1:REPEAT_MESSAGE_WHILE_MATCH");
    }
}

} // namespace
