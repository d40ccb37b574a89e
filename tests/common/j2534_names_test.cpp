/*
 * Checks the J2534 name tables and their writers in three ways: each identifier in the header maps
 * back to its own spelling, each table names exactly as many values as expected over wide sweeps,
 * and values outside a table fall back to a bracketed placeholder for the numbering range they lie
 * in. header_names pairs, for each kind, the lookup under test with the header's values and their
 * spelled names, which NAMED builds from one token. count_named drives a lookup over whole ranges
 * and counts the values it really names. The remaining tests cover bit-word writers that list each
 * set bit, single-bit lookups, stream base handling, and wfmt printing each value kind in its
 * value:name form under any conversion.
 */
#include "passthru/common/j2534_names.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "passthru/common/format.h"
#include "velkqx32.h"
#include "written_names.h"

namespace {

using names_test::Writer;
using names_test::written;
using names_test::WrittenCase;
using Lookup = const wchar_t* (*)(uint32_t);

// Adapts the int32_t status writer to the uint32_t Writer signature, so the case table can hold
// 0x80000000 and 0xFFFFFFFF, which wrap to negative statuses.
std::wostream& write_status_unsigned(std::wostream& out, uint32_t status)
{
    return write_j2534_status(out, static_cast<int32_t>(status));
}
// The same adaptation for the status lookup, so it fits the Lookup type used by header_names and
// count_named.
const wchar_t* status_name_unsigned(uint32_t status) { return j2534_status_name(static_cast<int32_t>(status)); }

// One header value and the exact name its lookup must return.
struct Named {
    uint32_t value;
    const wchar_t* name;
};
// The identifier is stringized and widened with L##, so NAMED(CAN) becomes Named{CAN, L"CAN"}.
// Value and name come from one token, so a table name spelled differently from the header fails.
#define NAMED(id) Named{id, L## #id}

// Holds a label for failure messages, the lookup under test, and the values it must name.
struct KindTable {
    const char* kind;
    Lookup lookup;
    std::vector<Named> names;
};

// Every name of the public header, so a slip in either the header or the tables shows.
const std::vector<KindTable>& header_names()
{
    // Built once on first use and returned by reference. ERR_BUFFER_EMPTY is the one entry spelled
    // by hand, because its table name drops the ERR_ prefix, as the 16:BUFFER_EMPTY case below
    // also shows.
    static const std::vector<KindTable> tables = {
        {"status", status_name_unsigned,
         {NAMED(STATUS_NOERROR), NAMED(ERR_NOT_SUPPORTED), NAMED(ERR_INVALID_CHANNEL_ID),
          NAMED(ERR_INVALID_PROTOCOL_ID), NAMED(ERR_NULL_PARAMETER), NAMED(ERR_INVALID_IOCTL_VALUE),
          NAMED(ERR_INVALID_FLAGS), NAMED(ERR_FAILED), NAMED(ERR_DEVICE_NOT_CONNECTED), NAMED(ERR_TIMEOUT),
          NAMED(ERR_INVALID_MSG), NAMED(ERR_INVALID_TIME_INTERVAL), NAMED(ERR_EXCEEDED_LIMIT),
          NAMED(ERR_INVALID_MSG_ID), NAMED(ERR_DEVICE_IN_USE), NAMED(ERR_INVALID_IOCTL_ID),
          Named{ERR_BUFFER_EMPTY, L"BUFFER_EMPTY"}, NAMED(ERR_BUFFER_FULL), NAMED(ERR_BUFFER_OVERFLOW),
          NAMED(ERR_PIN_INVALID), NAMED(ERR_CHANNEL_IN_USE), NAMED(ERR_MSG_PROTOCOL_ID),
          NAMED(ERR_INVALID_FILTER_ID), NAMED(ERR_NO_FLOW_CONTROL), NAMED(ERR_NOT_UNIQUE),
          NAMED(ERR_INVALID_BAUDRATE), NAMED(ERR_INVALID_DEVICE_ID), NAMED(ERR_INVALID_IOCTL_PARAM_ID),
          NAMED(ERR_VOLTAGE_IN_USE), NAMED(ERR_PIN_IN_USE), NAMED(ERR_ADDRESS_NOT_CLAIMED),
          NAMED(ERR_NO_CONNECTION_ESTABLISHED), NAMED(ERR_RESOURCE_IN_USE)}},
        {"filter type", filter_type_name,
         {NAMED(PASS_FILTER), NAMED(BLOCK_FILTER), NAMED(FLOW_CONTROL_FILTER), NAMED(PASS_FILTER_WITH_TRIGGER),
          NAMED(BLOCK_FILTER_WITH_TRIGGER)}},
        {"ProtocolID", protocol_id_name,
         {NAMED(J1850VPW), NAMED(J1850PWM), NAMED(ISO9141), NAMED(ISO14230), NAMED(CAN), NAMED(ISO15765),
          NAMED(SCI_A_ENGINE), NAMED(SCI_A_TRANS), NAMED(SCI_B_ENGINE), NAMED(SCI_B_TRANS), NAMED(J1850VPW_PS),
          NAMED(J1850PWM_PS), NAMED(ISO9141_PS), NAMED(ISO14230_PS), NAMED(CAN_PS), NAMED(ISO15765_PS),
          NAMED(J2610_PS), NAMED(SW_ISO15765_PS), NAMED(SW_CAN_PS), NAMED(GM_UART_PS), NAMED(UART_ECHO_BYTE_PS),
          NAMED(HONDA_DIAGH_PS), NAMED(J1939_PS), NAMED(J1708_PS), NAMED(TP2_0_PS), NAMED(FT_CAN_PS),
          NAMED(FT_ISO15765_PS), NAMED(TP1_6_PS), NAMED(VZ_LIN_PS), NAMED(VZ_CEC1_PS), NAMED(VZ_KW82_PS)}},
        {"IoctlID", ioctl_id_name,
         {NAMED(GET_CONFIG), NAMED(SET_CONFIG), NAMED(READ_VBATT), NAMED(FIVE_BAUD_INIT), NAMED(FAST_INIT),
          NAMED(CLEAR_TX_BUFFER), NAMED(CLEAR_RX_BUFFER), NAMED(CLEAR_PERIODIC_MSGS), NAMED(CLEAR_MSG_FILTERS),
          NAMED(CLEAR_FUNCT_MSG_LOOKUP_TABLE), NAMED(ADD_TO_FUNCT_MSG_LOOKUP_TABLE),
          NAMED(DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE), NAMED(READ_PROG_VOLTAGE), NAMED(SW_CAN_HS), NAMED(SW_CAN_NS),
          NAMED(SET_POLL_RESPONSE), NAMED(BECOME_MASTER), NAMED(START_REPEAT_MESSAGE), NAMED(QUERY_REPEAT_MESSAGE),
          NAMED(STOP_REPEAT_MESSAGE), NAMED(GET_DEVICE_CONFIG), NAMED(SET_DEVICE_CONFIG), NAMED(PROTECT_J1939_ADDR),
          NAMED(REQUEST_CONNECTION), NAMED(TEARDOWN_CONNECTION), NAMED(GET_DEVICE_INFO), NAMED(GET_PROTOCOL_INFO),
          NAMED(READ_V_J1962PIN1), NAMED(READ_CH1_VOLTAGE), NAMED(READ_CH2_VOLTAGE), NAMED(READ_CH3_VOLTAGE),
          NAMED(READ_CH4_VOLTAGE), NAMED(READ_CH5_VOLTAGE), NAMED(READ_CH6_VOLTAGE), NAMED(READ_ANALOG_CH1),
          NAMED(READ_ANALOG_CH2), NAMED(READ_ANALOG_CH3), NAMED(READ_ANALOG_CH4), NAMED(READ_ANALOG_CH5),
          NAMED(READ_ANALOG_CH6), NAMED(VZ_READ_TIMESTAMP), NAMED(VZ_READ_CABLE_ID), NAMED(VZ_READ_VPPRAW),
          NAMED(VZ_READ_V_VEHICLE), NAMED(VZ_READ_BROWNOUT), NAMED(VZ_BT_FIRMREV), NAMED(VZ_BT_INFO),
          NAMED(VZ_IOCTL_VVSTATS), NAMED(VZ_READ_DIO), NAMED(VZ_WRITE_DIO)}},
        {"configuration id", sconfig_id_name,
         {NAMED(DATA_RATE), NAMED(LOOPBACK), NAMED(NODE_ADDRESS), NAMED(NETWORK_LINE), NAMED(P1_MAX), NAMED(P2_MAX),
          NAMED(P3_MIN), NAMED(P4_MIN), NAMED(W1_MAX), NAMED(W2_MAX), NAMED(W3_MAX), NAMED(W4_MIN), NAMED(W5_MIN),
          NAMED(TIDLE), NAMED(TINIL), NAMED(TWUP), NAMED(PARITY), NAMED(BIT_SAMPLE_POINT), NAMED(SYNC_JUMP_WIDTH),
          NAMED(W0_MIN), NAMED(T1_MAX), NAMED(T2_MAX), NAMED(T4_MAX), NAMED(T5_MAX), NAMED(ISO15765_BS),
          NAMED(ISO15765_STMIN), NAMED(DATA_BITS), NAMED(FIVE_BAUD_MOD), NAMED(BS_TX), NAMED(STMIN_TX),
          NAMED(T3_MAX), NAMED(ISO15765_WFT_MAX), NAMED(W4_MAX), NAMED(N_BR_MIN), NAMED(ISO15765_PAD_VALUE),
          NAMED(N_AS_MAX), NAMED(N_AR_MAX), NAMED(N_BS_MAX), NAMED(N_CR_MAX), NAMED(N_CS_MIN),
          NAMED(CAN_MIXED_FORMAT), NAMED(J1962_PINS), NAMED(SW_CAN_HS_DATA_RATE), NAMED(SW_CAN_SPEEDCHANGE_ENABLE),
          NAMED(SW_CAN_RES_SWITCH), NAMED(ACTIVE_CHANNELS), NAMED(SAMPLE_RATE), NAMED(SAMPLES_PER_READING),
          NAMED(READINGS_PER_MSG), NAMED(AVERAGING_METHOD), NAMED(SAMPLE_RESOLUTION), NAMED(INPUT_RANGE_LOW),
          NAMED(INPUT_RANGE_HIGH), NAMED(UEB_T0_MIN), NAMED(UEB_T1_MAX), NAMED(UEB_T2_MAX), NAMED(UEB_T3_MAX),
          NAMED(UEB_T4_MIN), NAMED(UEB_T5_MAX), NAMED(UEB_T6_MAX), NAMED(UEB_T7_MIN), NAMED(UEB_T7_MAX),
          NAMED(UEB_T9_MIN), NAMED(J1939_PINS), NAMED(J1708_PINS), NAMED(J1939_T1), NAMED(J1939_T2),
          NAMED(J1939_T3), NAMED(J1939_T4), NAMED(J1939_BRDCST_MIN_DELAY), NAMED(TP2_0_T_BR_INT), NAMED(TP2_0_T_E),
          NAMED(TP2_0_MNTC), NAMED(TP2_0_T_CTA), NAMED(TP2_0_MNCT), NAMED(TP2_0_MNTB), NAMED(TP2_0_MNT),
          NAMED(TP2_0_T_WAIT), NAMED(TP2_0_T1), NAMED(TP2_0_T3), NAMED(TP2_0_IDENTIFIER), NAMED(TP2_0_RXIDPASSIVE),
          NAMED(NON_VOLATILE_STORE_1), NAMED(NON_VOLATILE_STORE_2), NAMED(NON_VOLATILE_STORE_3),
          NAMED(NON_VOLATILE_STORE_4), NAMED(NON_VOLATILE_STORE_5), NAMED(NON_VOLATILE_STORE_6),
          NAMED(NON_VOLATILE_STORE_7), NAMED(NON_VOLATILE_STORE_8), NAMED(NON_VOLATILE_STORE_9),
          NAMED(NON_VOLATILE_STORE_10), NAMED(VZ_PULLUP_VALUE), NAMED(VZ_ISO15765_PAD_BYTE), NAMED(VZ_J1939_CTS_BS),
          NAMED(VZ_RETRY_MAX), NAMED(VZ_HALF_DUPLEX), NAMED(VZ_ISO_INIT_BAUD)}},
        {"GET_DEVICE_INFO id", device_info_id_name,
         {NAMED(SERIAL_NUMBER), NAMED(J1850PWM_SUPPORTED), NAMED(J1850VPW_SUPPORTED), NAMED(ISO9141_SUPPORTED),
          NAMED(ISO14230_SUPPORTED), NAMED(CAN_SUPPORTED), NAMED(ISO15765_SUPPORTED), NAMED(SCI_A_ENGINE_SUPPORTED),
          NAMED(SCI_A_TRANS_SUPPORTED), NAMED(SCI_B_ENGINE_SUPPORTED), NAMED(SCI_B_TRANS_SUPPORTED),
          NAMED(SW_ISO15765_SUPPORTED), NAMED(SW_CAN_SUPPORTED), NAMED(GM_UART_SUPPORTED),
          NAMED(UART_ECHO_BYTE_SUPPORTED), NAMED(HONDA_DIAGH_SUPPORTED), NAMED(J1939_SUPPORTED),
          NAMED(J1708_SUPPORTED), NAMED(TP2_0_SUPPORTED), NAMED(J2610_SUPPORTED), NAMED(ANALOG_IN_SUPPORTED),
          NAMED(MAX_NON_VOLATILE_STORAGE), NAMED(SHORT_TO_GND_J1962), NAMED(PGM_VOLTAGE_J1962),
          NAMED(J1850PWM_PS_J1962), NAMED(J1850VPW_PS_J1962), NAMED(ISO9141_PS_K_LINE_J1962),
          NAMED(ISO9141_PS_L_LINE_J1962), NAMED(ISO14230_PS_K_LINE_J1962), NAMED(ISO14230_PS_L_LINE_J1962),
          NAMED(CAN_PS_J1962), NAMED(ISO15765_PS_J1962), NAMED(SW_CAN_PS_J1962), NAMED(SW_ISO15765_PS_J1962),
          NAMED(GM_UART_PS_J1962), NAMED(UART_ECHO_BYTE_PS_J1962), NAMED(HONDA_DIAGH_PS_J1962),
          NAMED(J1939_PS_J1962), NAMED(J1708_PS_J1962), NAMED(TP2_0_PS_J1962), NAMED(J2610_PS_J1962),
          NAMED(J1939_PS_J1939), NAMED(J1708_PS_J1939), NAMED(ISO9141_PS_K_LINE_J1939),
          NAMED(ISO9141_PS_L_LINE_J1939), NAMED(ISO14230_PS_K_LINE_J1939), NAMED(ISO14230_PS_L_LINE_J1939),
          NAMED(J1708_PS_J1708), NAMED(FT_CAN_SUPPORTED), NAMED(FT_ISO15765_SUPPORTED), NAMED(FT_CAN_PS_J1962),
          NAMED(FT_ISO15765_PS_J1962), NAMED(J1850PWM_SIMULTANEOUS), NAMED(J1850VPW_SIMULTANEOUS),
          NAMED(ISO9141_SIMULTANEOUS), NAMED(ISO14230_SIMULTANEOUS), NAMED(CAN_SIMULTANEOUS),
          NAMED(ISO15765_SIMULTANEOUS), NAMED(SCI_A_ENGINE_SIMULTANEOUS), NAMED(SCI_A_TRANS_SIMULTANEOUS),
          NAMED(SCI_B_ENGINE_SIMULTANEOUS), NAMED(SCI_B_TRANS_SIMULTANEOUS), NAMED(SW_ISO15765_SIMULTANEOUS),
          NAMED(SW_CAN_SIMULTANEOUS), NAMED(GM_UART_SIMULTANEOUS), NAMED(UART_ECHO_BYTE_SIMULTANEOUS),
          NAMED(HONDA_DIAGH_SIMULTANEOUS), NAMED(J1939_SIMULTANEOUS), NAMED(J1708_SIMULTANEOUS),
          NAMED(TP2_0_SIMULTANEOUS), NAMED(J2610_SIMULTANEOUS), NAMED(ANALOG_IN_SIMULTANEOUS), NAMED(PART_NUMBER),
          NAMED(TP1_6_SUPPORTED), NAMED(TP1_6_SIMULTANEOUS), NAMED(TP1_6_PS_J1962), NAMED(CONNECT_MEDIA),
          NAMED(KW82_SUPPORTED), NAMED(KW82_SIMULTANEOUS), NAMED(KW82_PS_J1962), NAMED(LIN_SUPPORTED),
          NAMED(LIN_SIMULTANEOUS), NAMED(LIN_PS_J1962)}},
        {"GET_PROTOCOL_INFO id", protocol_info_id_name,
         {NAMED(MAX_RX_BUFFER_SIZE), NAMED(MAX_PASS_FILTER), NAMED(MAX_BLOCK_FILTER), NAMED(MAX_FILTER_MSG_LENGTH),
          NAMED(MAX_PERIODIC_MSGS), NAMED(MAX_PERIODIC_MSG_LENGTH), NAMED(DESIRED_DATA_RATE),
          NAMED(MAX_REPEAT_MESSAGING), NAMED(MAX_REPEAT_MESSAGING_LENGTH), NAMED(NETWORK_LINE_SUPPORTED),
          NAMED(MAX_FUNCT_MSG_LOOKUP), NAMED(PARITY_SUPPORTED), NAMED(DATA_BITS_SUPPORTED),
          NAMED(FIVE_BAUD_MOD_SUPPORTED), NAMED(L_LINE_SUPPORTED), NAMED(CAN_11_29_IDS_SUPPORTED),
          NAMED(CAN_MIXED_FORMAT_SUPPORTED), NAMED(MAX_FLOW_CONTROL_FILTER), NAMED(MAX_ISO15765_WFT_MAX),
          NAMED(MAX_AD_ACTIVE_CHANNELS), NAMED(MAX_AD_SAMPLE_RATE), NAMED(MAX_AD_SAMPLES_PER_READING),
          NAMED(AD_SAMPLE_RESOLUTION), NAMED(AD_INPUT_RANGE_LOW), NAMED(AD_INPUT_RANGE_HIGH),
          NAMED(RESOURCE_GROUP), NAMED(TIMESTAMP_RESOLUTION)}},
    };
    return tables;
}

// Each listed value must come back as exactly its spelled name, and a failure shows the kind and
// the number.
TEST(J2534Names, EveryHeaderIdHasItsOwnName)
{
    for (const KindTable& table : header_names())
        for (const Named& named : table.names)
            EXPECT_STREQ(table.lookup(named.value), named.name) << table.kind << " " << named.value;
}

// Every fallback begins with '?', and no real name does, so the first character tells the two
// apart.
bool is_bracketed(const wchar_t* name) { return name[0] == L'?'; }

// The named values of a kind, counted over every range the J2534 numbering uses here.
int count_named(Lookup lookup)
{
    // The sweeps cover the low values up to 0x20000 (standard, J2534-2 and the first vendor
    // block), two 4096-value vendor blocks at 0x10000000 and 0x20000000, and the top 4096 values,
    // where negative status codes lie. Each end is included.
    const std::pair<uint32_t, uint32_t> ranges[] = {
        {0x0, 0x20000}, {0x10000000, 0x10001000}, {0x20000000, 0x20001000}, {0xFFFFF000, 0xFFFFFFFF}};
    int named = 0;
    // The loop breaks after handling last rather than testing value <= last. That condition could
    // never fail for the range ending at 0xFFFFFFFF, where ++value wraps to 0.
    for (auto [first, last] : ranges)
        for (uint32_t value = first;; ++value) {
            const wchar_t* name = lookup(value);
            // Every value, named or not, must give a non-empty string, so no lookup may return
            // null or "" for a gap.
            EXPECT_TRUE(name != nullptr && name[0] != 0) << value;
            // Only real names are counted; each bracketed fallback is skipped.
            if (name && name[0] && !is_bracketed(name))
                ++named;
            if (value == last)
                break;
        }
    return named;
}

// Together with the previous test, these counts mean a table naming a value the header list lacks
// raises its count and fails, even though the other test only looks up listed values.
TEST(J2534Names, TablesHoldTheirFullCounts)
{
    // The status lookup is swept through the unsigned adapter, so the top range holds the negative
    // codes and none of them may be named.
    EXPECT_EQ(count_named(status_name_unsigned), 33);
    EXPECT_EQ(count_named(filter_type_name), 5);
    EXPECT_EQ(count_named(protocol_id_name), 31);
    EXPECT_EQ(count_named(ioctl_id_name), 50);
    EXPECT_EQ(count_named(sconfig_id_name), 98);
    EXPECT_EQ(count_named(device_info_id_name), 83);
    EXPECT_EQ(count_named(protocol_info_id_name), 27);
}

// Each kind splits unnamed values by range. For statuses, negative values give ?retval?, 27 to
// 0xFFFF give ?J2534-1? and 0x10003 up to 0x7FFFFFFF give ?J2534-2?. For filter types, 4 to 0x7FFF
// give ?SAE?, 0x8000 to 0xFFFF give ?J2534-2? and 0x10000 upward gives ?vendor?. A gap inside or
// below a named run takes the kind's own placeholder, such as ?ioctl? at 6 or ?config? at 2.
TEST(J2534Names, ValuesOutsideTheTablesNameTheirRange)
{
    // The named neighbours (16, 0x25, 0x8004, 0x1A) sit next to fallbacks to pin each range
    // boundary. The GET_PROTOCOL_INFO ids still give ?param? up to 0x25 and only switch to ?SAE?
    // at 0x26.
    const WrittenCase cases[] = {
        // status codes: signed ranges
        {write_status_unsigned, 0xFFFFFFFF, L"4294967295:?retval?"},
        {write_status_unsigned, 0x80000000, L"2147483648:?retval?"},
        {write_status_unsigned, 27, L"27:?J2534-1?"},
        {write_status_unsigned, 29, L"29:?J2534-1?"},
        {write_status_unsigned, 33, L"33:?J2534-1?"},
        {write_status_unsigned, 0xFFFF, L"65535:?J2534-1?"},
        {write_status_unsigned, 0x10003, L"65539:?J2534-2?"},
        {write_status_unsigned, 0x7FFFFFFF, L"2147483647:?J2534-2?"},
        {write_status_unsigned, 16, L"16:BUFFER_EMPTY"},
        {write_status_unsigned, 7, L"7:ERR_FAILED"},
        // filter types
        {write_filter_type, 0, L"0:?filter?"},
        {write_filter_type, 4, L"4:?SAE?"},
        {write_filter_type, 0x7FFF, L"32767:?SAE?"},
        {write_filter_type, 0x8000, L"32768:?J2534-2?"},
        {write_filter_type, 0xFFFF, L"65535:?J2534-2?"},
        {write_filter_type, 0x10000, L"65536:?vendor?"},
        {write_filter_type, 0x10000007, L"268435463:?vendor?"},
        // IoctlIDs
        {write_ioctl_id, 0, L"0:?ioctl?"},
        {write_ioctl_id, 6, L"6:?ioctl?"},
        {write_ioctl_id, 0x0F, L"15:?SAE?"},
        {write_ioctl_id, 0x800F, L"32783:?J2534-2?"},
        {write_ioctl_id, 0x10006, L"65542:?vendor?"},
        {write_ioctl_id, 0x10101, L"65793:?vendor?"},
        {write_ioctl_id, 0x10106, L"65798:?vendor?"},
        {write_ioctl_id, 0x20000003, L"536870915:?vendor?"},
        {write_ioctl_id, 0xFFFFFFFF, L"4294967295:?vendor?"},
        // ProtocolIDs
        {write_protocol_id, 0, L"0:?protocol?"},
        {write_protocol_id, 0x0B, L"11:?SAE?"},
        {write_protocol_id, 0x8004, L"32772:CAN_PS"},
        {write_protocol_id, 0x8012, L"32786:?J2534-2?"},
        {write_protocol_id, 0x9000, L"36864:?J2534-2?"},
        {write_protocol_id, 0x10000001, L"268435457:?vendor?"},
        {write_protocol_id, 0x10000004, L"268435460:?vendor?"},
        // configuration ids
        {write_sconfig_id, 0, L"0:?config?"},
        {write_sconfig_id, 2, L"2:?config?"},
        {write_sconfig_id, 6, L"6:?config?"},
        {write_sconfig_id, 8, L"8:?config?"},
        {write_sconfig_id, 0x0B, L"11:?config?"},
        {write_sconfig_id, 0x0D, L"13:?config?"},
        {write_sconfig_id, 0x25, L"37:ISO15765_WFT_MAX"},
        {write_sconfig_id, 0x26, L"38:?SAE?"},
        {write_sconfig_id, 0x31, L"49:?SAE?"},
        {write_sconfig_id, 0x8002, L"32770:?J2534-2?"},
        {write_sconfig_id, 0x8032, L"32818:?J2534-2?"},
        {write_sconfig_id, 0xC000, L"49152:?J2534-2?"},
        {write_sconfig_id, 0xC00B, L"49163:?J2534-2?"},
        {write_sconfig_id, 0x10007, L"65543:?vendor?"},
        {write_sconfig_id, 0x10000000, L"268435456:?vendor?"},
        {write_sconfig_id, 0x10000009, L"268435465:?vendor?"},
        // GET_DEVICE_INFO ids
        {write_device_info_id, 0, L"0:?param?"},
        {write_device_info_id, 0x25, L"37:HONDA_DIAGH_PS_J1962"},
        {write_device_info_id, 0x4A, L"74:?SAE?"},
        {write_device_info_id, 0x53, L"83:?SAE?"},
        {write_device_info_id, 0x107, L"263:?SAE?"},
        {write_device_info_id, 0x8000, L"32768:?J2534-2?"},
        {write_device_info_id, 0x10000, L"65536:?vendor?"},
        // GET_PROTOCOL_INFO ids
        {write_protocol_info_id, 0, L"0:?param?"},
        {write_protocol_info_id, 0x1A, L"26:RESOURCE_GROUP"},
        {write_protocol_info_id, 0x1C, L"28:?param?"},
        {write_protocol_info_id, 0x25, L"37:?param?"},
        {write_protocol_info_id, 0x26, L"38:?SAE?"},
        {write_protocol_info_id, 0xFFFF, L"65535:?J2534-2?"},
        {write_protocol_info_id, 0x10000, L"65536:?vendor?"},
    };
    // On failure, the value is shown in decimal to match the number at the start of each expected
    // text.
    for (const WrittenCase& c : cases)
        EXPECT_EQ(written(c.writer, c.value), c.text) << c.value;
}

// A bit word is written in braces as position:name pairs for each set bit in ascending order, and
// zero becomes "{no X}". An unnamed bit takes its range placeholder, such as ?vendor? for bits 24
// to 31 or ?J2534-2? for bits 16 to 23 of ConnectFlags. A bit with several meanings lists them
// joined by " or ", as rx bit 16 does.
TEST(J2534Names, BitWordsWriteEachSetBit)
{
    // The J1708 priority covers tx bits 16 to 19, so each of those bits repeats it after its other
    // meanings. ConnectFlags gaps below bit 13 give ?cflag? (bits 0, 7, 10), while bit 13 already
    // gives ?SAE?.
    const WrittenCase cases[] = {
        {write_connect_flags, 0, L"{no ConnectFlags}"},
        {write_connect_flags, 0x00000100, L"{8:CAN_29BIT_ID}"},
        {write_connect_flags, 0x10000100, L"{8:CAN_29BIT_ID, 28:VZ_SNIFF_MODE}"},
        {write_connect_flags, 0x80000001, L"{0:?cflag?, 31:?vendor?}"},
        {write_connect_flags, 0x00003A00, L"{9:ISO9141_NO_CHECKSUM, 11:CAN_ID_BOTH, 12:ISO9141_K_LINE_ONLY, 13:?SAE?}"},
        {write_connect_flags, 0x01810480, L"{7:?cflag?, 10:?cflag?, 16:?J2534-2?, 23:?J2534-2?, 24:?vendor?}"},
        {write_rx_status, 0, L"{no RxStatus}"},
        {write_rx_status, 0x00010009, L"{0:TX_MSG_TYPE, 3:TX_INDICATION, 16:SW_CAN_HV_RX or ADDRESS_CLAIMED}"},
        {write_rx_status, 0x000001F6,
         L"{1:START_OF_MESSAGE, 2:RX_BREAK, 4:ISO15765_PADDING_ERROR, 5:?SAE?, 6:?SAE?, 7:ISO15765_ADDR_TYPE, "
         L"8:CAN_29BIT_ID}"},
        {write_rx_status, 0x000E0000, L"{17:SW_CAN_HS_RX or ADDRESS_LOST, 18:SW_CAN_NS_RX, 19:?J2534-2?}"},
        {write_rx_status, 0x80008000, L"{15:?SAE?, 31:?vendor?}"},
        {write_tx_flags, 0, L"{no TxFlags}"},
        {write_tx_flags, 0x00000140, L"{6:ISO15765_FRAME_PAD, 8:CAN_29BIT_ID}"},
        {write_tx_flags, 0x00040000, L"{18:J1708 Priority}"},
        {write_tx_flags, 0x00400000, L"{22:SCI_MODE}"},
        {write_tx_flags, 0x00BF0681,
         L"{0:?SAE?, 7:ISO15765_ADDR_TYPE, 9:WAIT_P3_MIN_ONLY, 10:SW_CAN_HV_TX, "
         L"16:J1939_ADDRESS_CLAIMED or TP2_0_BROADCAST_MSG or J1708 Priority, 17:J1939_ADDRESS_LOST or J1708 Priority, "
         L"18:J1708 Priority, 19:J1708 Priority, 20:?J2534-2?, 21:?J2534-2?, 23:SCI_TX_VOLTAGE}"},
        {write_tx_flags, 0xFF000000,
         L"{24:?vendor?, 25:?vendor?, 26:?vendor?, 27:?vendor?, 28:?vendor?, 29:?vendor?, 30:?vendor?, 31:?vendor?}"},
    };
    // The value is shown in hex on failure, the form in which these words are written in the
    // table.
    for (const WrittenCase& c : cases)
        EXPECT_EQ(written(c.writer, c.value), c.text) << std::hex << c.value;
}

// Each bit lookup takes a one-bit mask, not a bit position, so VZ_SNIFF_MODE is passed as the mask
// itself.
TEST(J2534Names, BitLookupsNameOneBitAndNothingElse)
{
    EXPECT_STREQ(connect_flag_name(VZ_SNIFF_MODE), L"VZ_SNIFF_MODE");
    EXPECT_STREQ(rx_status_bit_name(TX_MSG_TYPE), L"TX_MSG_TYPE");
    EXPECT_STREQ(tx_flag_bit_name(SCI_TX_VOLTAGE), L"SCI_TX_VOLTAGE");
    // No bit or several bits are not names of a bit.
    EXPECT_STREQ(connect_flag_name(0), L"?cflag?");
    EXPECT_STREQ(connect_flag_name(CAN_29BIT_ID | VZ_SNIFF_MODE), L"?cflag?");
    EXPECT_STREQ(rx_status_bit_name(0), L"?SAE?");
    EXPECT_STREQ(rx_status_bit_name(TX_MSG_TYPE | RX_BREAK), L"?SAE?");
    EXPECT_STREQ(tx_flag_bit_name(0), L"?SAE?");
}

// These writers follow the stream's hex base and restore nothing the caller set.
TEST(J2534Names, WritersUseTheStreamsBaseAndLeaveItAlone)
{
    std::wostringstream out;
    out << std::hex;
    // CAN_PS is 0x8004, so under hex its number prints as 8004.
    write_protocol_id(out, CAN_PS) << L' ';
    // The trailing 255 printing as ff shows the hex base is still in force after the bit-word
    // writer.
    write_tx_flags(out, 0x00000140) << L' ' << 255;
    EXPECT_EQ(out.str(), L"8004:CAN_PS {6:ISO15765_FRAME_PAD, 8:CAN_29BIT_ID} ff");
}

TEST(J2534Names, FormattedValueKindsPrintTheirOwnFormAtAnyConversion)
{
    // The list includes the positional %1% alongside printf-style conversions, and every kind must
    // print the same under each of them.
    const wchar_t* formats[] = {L"%s", L"%d", L"%u", L"%lu", L"%ld", L"%x", L"%X", L"%1%"};
    for (const wchar_t* format : formats) {
        SCOPED_TRACE(testing::Message() << format);
        // J2534Status{-1} prints its number as the unsigned 4294967295 under every conversion, %d
        // included.
        EXPECT_EQ(wfmt(format, J2534Status{-1}), L"4294967295:?retval?");
        EXPECT_EQ(wfmt(format, FilterType{PASS_FILTER}), L"1:PASS_FILTER");
        EXPECT_EQ(wfmt(format, IoctlId{GET_DEVICE_INFO}), L"32780:GET_DEVICE_INFO");
        EXPECT_EQ(wfmt(format, ProtocolId{CAN_PS}), L"32772:CAN_PS");
        EXPECT_EQ(wfmt(format, SconfigId{ISO15765_BS}), L"30:ISO15765_BS");
        EXPECT_EQ(wfmt(format, DeviceInfoId{SERIAL_NUMBER}), L"1:SERIAL_NUMBER");
        EXPECT_EQ(wfmt(format, ProtocolInfoId{RESOURCE_GROUP}), L"26:RESOURCE_GROUP");
        // The bit-word kinds print their braced form rather than a number, whatever the conversion
        // asks for.
        EXPECT_EQ(wfmt(format, ConnectFlags{0x100}), L"{8:CAN_29BIT_ID}");
        EXPECT_EQ(wfmt(format, RxStatusBits{0}), L"{no RxStatus}");
        EXPECT_EQ(wfmt(format, TxFlagBits{0x40}), L"{6:ISO15765_FRAME_PAD}");
    }
    // A J2534Status can be built from an unsigned code, and 7 prints as 7:ERR_FAILED, while the
    // plain string argument is inserted as given.
    const uint32_t code = ERR_FAILED;
    EXPECT_EQ(wfmt(L"   Returning %s '%s'", J2534Status{code}, L"text"), L"   Returning 7:ERR_FAILED 'text'");
    // A plain int after a value kind is still formatted as an ordinary number, so only the wrapped
    // kinds change form.
    EXPECT_EQ(wfmt(L"%d then %d", ProtocolId{CAN}, 12), L"5:CAN then 12");
}

} // namespace
