/*
 * Maps J2534 numbers to constant names for logs and error texts. Value tables are runs searched by
 * find_name, and a value no run names falls to range_word, which picks a word by where it sits in
 * the J2534 numbering. Flag words use per-kind arrays of 32 names built at compile time by
 * bit_names; write_bit_word lists each set bit with its name. The public write_* functions pair a
 * number with its name through write_number_and_name.
 */
#include "passthru/common/j2534_names.h"

#include <array>
#include <bit>
#include <initializer_list>

#include "passthru/common/name_table.h"
#include "passthru/common/stream_format.h"
#include "velkqx32.h"

namespace {

// ---- Status codes ----

constexpr const wchar_t* status_j2534_1[] = {
    L"STATUS_NOERROR", L"ERR_NOT_SUPPORTED", L"ERR_INVALID_CHANNEL_ID", L"ERR_INVALID_PROTOCOL_ID",
    L"ERR_NULL_PARAMETER", L"ERR_INVALID_IOCTL_VALUE", L"ERR_INVALID_FLAGS", L"ERR_FAILED",
    L"ERR_DEVICE_NOT_CONNECTED", L"ERR_TIMEOUT", L"ERR_INVALID_MSG", L"ERR_INVALID_TIME_INTERVAL",
    L"ERR_EXCEEDED_LIMIT", L"ERR_INVALID_MSG_ID", L"ERR_DEVICE_IN_USE", L"ERR_INVALID_IOCTL_ID",
    L"BUFFER_EMPTY", L"ERR_BUFFER_FULL", L"ERR_BUFFER_OVERFLOW", L"ERR_PIN_INVALID", L"ERR_CHANNEL_IN_USE",
    L"ERR_MSG_PROTOCOL_ID", L"ERR_INVALID_FILTER_ID", L"ERR_NO_FLOW_CONTROL", L"ERR_NOT_UNIQUE",
    L"ERR_INVALID_BAUDRATE", L"ERR_INVALID_DEVICE_ID"};
constexpr const wchar_t* status_j2534_2[] = {L"ERR_INVALID_IOCTL_PARAM_ID", L"ERR_VOLTAGE_IN_USE", L"ERR_PIN_IN_USE"};
constexpr const wchar_t* status_vendor[] = {L"ERR_ADDRESS_NOT_CLAIMED", L"ERR_NO_CONNECTION_ESTABLISHED",
                                            L"ERR_RESOURCE_IN_USE"};
// Each run pairs a first and a last status with the names for that span. A status between runs
// gets no name here and is named by j2534_status_name's range words instead.
constexpr NameRun status_runs[] = {
    name_run(STATUS_NOERROR, ERR_INVALID_DEVICE_ID, status_j2534_1),
    name_run(ERR_INVALID_IOCTL_PARAM_ID, ERR_PIN_IN_USE, status_j2534_2),
    name_run(ERR_ADDRESS_NOT_CLAIMED, ERR_RESOURCE_IN_USE, status_vendor),
};

// ---- The id kinds and the ranges of the J2534 numbering ----

struct J2534IdKind {
    // Searched by find_name; a value outside every run gets no name from this kind's tables.
    std::span<const NameRun> runs;
    const wchar_t* own_word;  // unnamed values from 0 to own_last
    // The last value that reads as own_word when unnamed; above it the J2534 range words apply.
    uint32_t own_last;
};

// For ioctl_kind (own_last 0x0E), an unnamed 0x0C gives "?ioctl?", 0x100 gives "?SAE?", 0x8000
// gives "?J2534-2?" and 0x10000 gives "?vendor?".
constexpr const wchar_t* range_word(const J2534IdKind& kind, uint32_t value)
{
    if (value <= kind.own_last)
        return kind.own_word;
    if (value <= 0x7FFF)
        return L"?SAE?";
    if (value <= 0xFFFF)
        return L"?J2534-2?";
    return L"?vendor?";
}

// The table name is tried first, so a named value inside 0..own_last keeps its name rather than
// the own word.
constexpr const wchar_t* name_of(const J2534IdKind& kind, uint32_t value)
{
    const wchar_t* name = find_name(kind.runs, value);
    return name ? name : range_word(kind, value);
}

constexpr const wchar_t* filters_sae[] = {L"PASS_FILTER", L"BLOCK_FILTER", L"FLOW_CONTROL_FILTER"};
constexpr const wchar_t* filters_vendor[] = {L"PASS_FILTER_WITH_TRIGGER", L"BLOCK_FILTER_WITH_TRIGGER"};
constexpr NameRun filter_runs[] = {
    name_run(PASS_FILTER, FLOW_CONTROL_FILTER, filters_sae),
    name_run(PASS_FILTER_WITH_TRIGGER, BLOCK_FILTER_WITH_TRIGGER, filters_vendor),
};
// own_last 3: an unnamed filter type from 0 to 3 reads "?filter?", and an unnamed one above 3
// reads by range.
constexpr J2534IdKind filter_kind{filter_runs, L"?filter?", 3};

constexpr const wchar_t* ioctls_sae_1[] = {L"GET_CONFIG", L"SET_CONFIG", L"READ_VBATT", L"FIVE_BAUD_INIT", L"FAST_INIT"};
constexpr const wchar_t* ioctls_sae_2[] = {
    L"CLEAR_TX_BUFFER", L"CLEAR_RX_BUFFER", L"CLEAR_PERIODIC_MSGS", L"CLEAR_MSG_FILTERS",
    L"CLEAR_FUNCT_MSG_LOOKUP_TABLE", L"ADD_TO_FUNCT_MSG_LOOKUP_TABLE", L"DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE",
    L"READ_PROG_VOLTAGE"};
constexpr const wchar_t* ioctls_j2534_2[] = {
    L"SW_CAN_HS", L"SW_CAN_NS", L"SET_POLL_RESPONSE", L"BECOME_MASTER", L"START_REPEAT_MESSAGE",
    L"QUERY_REPEAT_MESSAGE", L"STOP_REPEAT_MESSAGE", L"GET_DEVICE_CONFIG", L"SET_DEVICE_CONFIG",
    L"PROTECT_J1939_ADDR", L"REQUEST_CONNECTION", L"TEARDOWN_CONNECTION", L"GET_DEVICE_INFO",
    L"GET_PROTOCOL_INFO", L"READ_V_J1962PIN1"};
constexpr const wchar_t* ioctls_channel_voltage[] = {L"READ_CH1_VOLTAGE", L"READ_CH2_VOLTAGE", L"READ_CH3_VOLTAGE",
                                                     L"READ_CH4_VOLTAGE", L"READ_CH5_VOLTAGE", L"READ_CH6_VOLTAGE"};
constexpr const wchar_t* ioctls_analog[] = {L"READ_ANALOG_CH1", L"READ_ANALOG_CH2", L"READ_ANALOG_CH3",
                                            L"READ_ANALOG_CH4", L"READ_ANALOG_CH5", L"READ_ANALOG_CH6"};
constexpr const wchar_t* ioctls_timestamp[] = {L"VZ_READ_TIMESTAMP"};
constexpr const wchar_t* ioctls_readings[] = {L"VZ_READ_CABLE_ID", L"VZ_READ_VPPRAW", L"VZ_READ_V_VEHICLE",
                                              L"VZ_READ_BROWNOUT"};
constexpr const wchar_t* ioctls_bluetooth[] = {L"VZ_BT_FIRMREV", L"VZ_BT_INFO"};
constexpr const wchar_t* ioctls_dio[] = {L"VZ_IOCTL_VVSTATS", L"VZ_READ_DIO", L"VZ_WRITE_DIO"};
constexpr NameRun ioctl_runs[] = {
    name_run(GET_CONFIG, FAST_INIT, ioctls_sae_1),
    name_run(CLEAR_TX_BUFFER, READ_PROG_VOLTAGE, ioctls_sae_2),
    name_run(SW_CAN_HS, READ_V_J1962PIN1, ioctls_j2534_2),
    name_run(READ_CH1_VOLTAGE, READ_CH6_VOLTAGE, ioctls_channel_voltage),
    name_run(READ_ANALOG_CH1, READ_ANALOG_CH6, ioctls_analog),
    name_run(VZ_READ_TIMESTAMP, VZ_READ_TIMESTAMP, ioctls_timestamp),
    name_run(VZ_READ_CABLE_ID, VZ_READ_BROWNOUT, ioctls_readings),
    name_run(VZ_BT_FIRMREV, VZ_BT_INFO, ioctls_bluetooth),
    name_run(VZ_IOCTL_VVSTATS, VZ_WRITE_DIO, ioctls_dio),
};
// Unnamed ioctl ids up to 0x0E read "?ioctl?"; unnamed ids above that, including those between the
// named runs, read by range.
constexpr J2534IdKind ioctl_kind{ioctl_runs, L"?ioctl?", 0x0E};

constexpr const wchar_t* protocols_sae[] = {L"J1850VPW", L"J1850PWM", L"ISO9141", L"ISO14230", L"CAN",
                                            L"ISO15765", L"SCI_A_ENGINE", L"SCI_A_TRANS", L"SCI_B_ENGINE",
                                            L"SCI_B_TRANS"};
constexpr const wchar_t* protocols_pin_selectable[] = {
    L"J1850VPW_PS", L"J1850PWM_PS", L"ISO9141_PS", L"ISO14230_PS", L"CAN_PS", L"ISO15765_PS",
    L"J2610_PS", L"SW_ISO15765_PS", L"SW_CAN_PS", L"GM_UART_PS", L"UART_ECHO_BYTE_PS", L"HONDA_DIAGH_PS",
    L"J1939_PS", L"J1708_PS", L"TP2_0_PS", L"FT_CAN_PS", L"FT_ISO15765_PS", L"TP1_6_PS"};
constexpr const wchar_t* protocols_lin[] = {L"VZ_LIN_PS"};
constexpr const wchar_t* protocols_vendor[] = {L"VZ_CEC1_PS", L"VZ_KW82_PS"};
constexpr NameRun protocol_runs[] = {
    name_run(J1850VPW, SCI_B_TRANS, protocols_sae),
    name_run(J1850VPW_PS, TP1_6_PS, protocols_pin_selectable),
    name_run(VZ_LIN_PS, VZ_LIN_PS, protocols_lin),
    name_run(VZ_CEC1_PS, VZ_KW82_PS, protocols_vendor),
};
// Unnamed protocol ids up to 0x0A read "?protocol?".
constexpr J2534IdKind protocol_kind{protocol_runs, L"?protocol?", 0x0A};

constexpr const wchar_t* configs_data_rate[] = {L"DATA_RATE"};
constexpr const wchar_t* configs_loopback[] = {L"LOOPBACK", L"NODE_ADDRESS", L"NETWORK_LINE"};
constexpr const wchar_t* configs_p1[] = {L"P1_MAX"};
constexpr const wchar_t* configs_p2_p3[] = {L"P2_MAX", L"P3_MIN"};
constexpr const wchar_t* configs_p4[] = {L"P4_MIN"};
constexpr const wchar_t* configs_w1[] = {
    L"W1_MAX", L"W2_MAX", L"W3_MAX", L"W4_MIN", L"W5_MIN", L"TIDLE", L"TINIL", L"TWUP",
    L"PARITY", L"BIT_SAMPLE_POINT", L"SYNC_JUMP_WIDTH", L"W0_MIN", L"T1_MAX", L"T2_MAX", L"T4_MAX",
    L"T5_MAX", L"ISO15765_BS", L"ISO15765_STMIN", L"DATA_BITS", L"FIVE_BAUD_MOD", L"BS_TX", L"STMIN_TX",
    L"T3_MAX", L"ISO15765_WFT_MAX"};
constexpr const wchar_t* configs_w4_max[] = {L"W4_MAX", L"N_BR_MIN", L"ISO15765_PAD_VALUE", L"N_AS_MAX",
                                             L"N_AR_MAX", L"N_BS_MAX", L"N_CR_MAX", L"N_CS_MIN"};
constexpr const wchar_t* configs_mixed_format[] = {L"CAN_MIXED_FORMAT", L"J1962_PINS"};
constexpr const wchar_t* configs_sw_can[] = {L"SW_CAN_HS_DATA_RATE", L"SW_CAN_SPEEDCHANGE_ENABLE",
                                             L"SW_CAN_RES_SWITCH"};
constexpr const wchar_t* configs_analog_ueb[] = {
    L"ACTIVE_CHANNELS", L"SAMPLE_RATE", L"SAMPLES_PER_READING", L"READINGS_PER_MSG", L"AVERAGING_METHOD",
    L"SAMPLE_RESOLUTION", L"INPUT_RANGE_LOW", L"INPUT_RANGE_HIGH", L"UEB_T0_MIN", L"UEB_T1_MAX",
    L"UEB_T2_MAX", L"UEB_T3_MAX", L"UEB_T4_MIN", L"UEB_T5_MAX", L"UEB_T6_MAX", L"UEB_T7_MIN",
    L"UEB_T7_MAX", L"UEB_T9_MIN"};
constexpr const wchar_t* configs_j1939_tp2[] = {
    L"J1939_PINS", L"J1708_PINS", L"J1939_T1", L"J1939_T2", L"J1939_T3", L"J1939_T4",
    L"J1939_BRDCST_MIN_DELAY", L"TP2_0_T_BR_INT", L"TP2_0_T_E", L"TP2_0_MNTC", L"TP2_0_T_CTA",
    L"TP2_0_MNCT", L"TP2_0_MNTB", L"TP2_0_MNT", L"TP2_0_T_WAIT", L"TP2_0_T1", L"TP2_0_T3",
    L"TP2_0_IDENTIFIER", L"TP2_0_RXIDPASSIVE"};
constexpr const wchar_t* configs_non_volatile[] = {
    L"NON_VOLATILE_STORE_1", L"NON_VOLATILE_STORE_2", L"NON_VOLATILE_STORE_3", L"NON_VOLATILE_STORE_4",
    L"NON_VOLATILE_STORE_5", L"NON_VOLATILE_STORE_6", L"NON_VOLATILE_STORE_7", L"NON_VOLATILE_STORE_8",
    L"NON_VOLATILE_STORE_9", L"NON_VOLATILE_STORE_10"};
constexpr const wchar_t* configs_pullup[] = {L"VZ_PULLUP_VALUE"};
constexpr const wchar_t* configs_pad_byte[] = {L"VZ_ISO15765_PAD_BYTE"};
constexpr const wchar_t* configs_vendor[] = {L"VZ_J1939_CTS_BS", L"VZ_RETRY_MAX", L"VZ_HALF_DUPLEX",
                                             L"VZ_ISO_INIT_BAUD"};
constexpr NameRun sconfig_runs[] = {
    name_run(DATA_RATE, DATA_RATE, configs_data_rate),
    name_run(LOOPBACK, NETWORK_LINE, configs_loopback),
    name_run(P1_MAX, P1_MAX, configs_p1),
    name_run(P2_MAX, P3_MIN, configs_p2_p3),
    name_run(P4_MIN, P4_MIN, configs_p4),
    name_run(W1_MAX, ISO15765_WFT_MAX, configs_w1),
    name_run(W4_MAX, N_CS_MIN, configs_w4_max),
    name_run(CAN_MIXED_FORMAT, J1962_PINS, configs_mixed_format),
    name_run(SW_CAN_HS_DATA_RATE, SW_CAN_RES_SWITCH, configs_sw_can),
    name_run(ACTIVE_CHANNELS, UEB_T9_MIN, configs_analog_ueb),
    name_run(J1939_PINS, TP2_0_RXIDPASSIVE, configs_j1939_tp2),
    name_run(NON_VOLATILE_STORE_1, NON_VOLATILE_STORE_10, configs_non_volatile),
    name_run(VZ_PULLUP_VALUE, VZ_PULLUP_VALUE, configs_pullup),
    name_run(VZ_ISO15765_PAD_BYTE, VZ_ISO15765_PAD_BYTE, configs_pad_byte),
    name_run(VZ_J1939_CTS_BS, VZ_ISO_INIT_BAUD, configs_vendor),
};
// Unnamed config parameters up to 0x25 read "?config?".
constexpr J2534IdKind sconfig_kind{sconfig_runs, L"?config?", 0x25};

constexpr const wchar_t* device_infos_sae[] = {
    L"SERIAL_NUMBER", L"J1850PWM_SUPPORTED", L"J1850VPW_SUPPORTED", L"ISO9141_SUPPORTED",
    L"ISO14230_SUPPORTED", L"CAN_SUPPORTED", L"ISO15765_SUPPORTED", L"SCI_A_ENGINE_SUPPORTED",
    L"SCI_A_TRANS_SUPPORTED", L"SCI_B_ENGINE_SUPPORTED", L"SCI_B_TRANS_SUPPORTED", L"SW_ISO15765_SUPPORTED",
    L"SW_CAN_SUPPORTED", L"GM_UART_SUPPORTED", L"UART_ECHO_BYTE_SUPPORTED", L"HONDA_DIAGH_SUPPORTED",
    L"J1939_SUPPORTED", L"J1708_SUPPORTED", L"TP2_0_SUPPORTED", L"J2610_SUPPORTED", L"ANALOG_IN_SUPPORTED",
    L"MAX_NON_VOLATILE_STORAGE", L"SHORT_TO_GND_J1962", L"PGM_VOLTAGE_J1962", L"J1850PWM_PS_J1962",
    L"J1850VPW_PS_J1962", L"ISO9141_PS_K_LINE_J1962", L"ISO9141_PS_L_LINE_J1962",
    L"ISO14230_PS_K_LINE_J1962", L"ISO14230_PS_L_LINE_J1962", L"CAN_PS_J1962", L"ISO15765_PS_J1962",
    L"SW_CAN_PS_J1962", L"SW_ISO15765_PS_J1962", L"GM_UART_PS_J1962", L"UART_ECHO_BYTE_PS_J1962",
    L"HONDA_DIAGH_PS_J1962", L"J1939_PS_J1962", L"J1708_PS_J1962", L"TP2_0_PS_J1962", L"J2610_PS_J1962",
    L"J1939_PS_J1939", L"J1708_PS_J1939", L"ISO9141_PS_K_LINE_J1939", L"ISO9141_PS_L_LINE_J1939",
    L"ISO14230_PS_K_LINE_J1939", L"ISO14230_PS_L_LINE_J1939", L"J1708_PS_J1708", L"FT_CAN_SUPPORTED",
    L"FT_ISO15765_SUPPORTED", L"FT_CAN_PS_J1962", L"FT_ISO15765_PS_J1962", L"J1850PWM_SIMULTANEOUS",
    L"J1850VPW_SIMULTANEOUS", L"ISO9141_SIMULTANEOUS", L"ISO14230_SIMULTANEOUS", L"CAN_SIMULTANEOUS",
    L"ISO15765_SIMULTANEOUS", L"SCI_A_ENGINE_SIMULTANEOUS", L"SCI_A_TRANS_SIMULTANEOUS",
    L"SCI_B_ENGINE_SIMULTANEOUS", L"SCI_B_TRANS_SIMULTANEOUS", L"SW_ISO15765_SIMULTANEOUS",
    L"SW_CAN_SIMULTANEOUS", L"GM_UART_SIMULTANEOUS", L"UART_ECHO_BYTE_SIMULTANEOUS",
    L"HONDA_DIAGH_SIMULTANEOUS", L"J1939_SIMULTANEOUS", L"J1708_SIMULTANEOUS", L"TP2_0_SIMULTANEOUS",
    L"J2610_SIMULTANEOUS", L"ANALOG_IN_SIMULTANEOUS", L"PART_NUMBER"};
constexpr const wchar_t* device_infos_tp1_6[] = {L"TP1_6_SUPPORTED", L"TP1_6_SIMULTANEOUS", L"TP1_6_PS_J1962"};
constexpr const wchar_t* device_infos_media[] = {L"CONNECT_MEDIA", L"KW82_SUPPORTED", L"KW82_SIMULTANEOUS",
                                                 L"KW82_PS_J1962", L"LIN_SUPPORTED", L"LIN_SIMULTANEOUS",
                                                 L"LIN_PS_J1962"};
constexpr NameRun device_info_runs[] = {
    name_run(SERIAL_NUMBER, PART_NUMBER, device_infos_sae),
    name_run(TP1_6_SUPPORTED, TP1_6_PS_J1962, device_infos_tp1_6),
    name_run(CONNECT_MEDIA, LIN_PS_J1962, device_infos_media),
};
// Shares the word "?param?" and the limit 0x25 with protocol_info_kind, so an unnamed parameter
// reads alike in both.
constexpr J2534IdKind device_info_kind{device_info_runs, L"?param?", 0x25};

constexpr const wchar_t* protocol_infos[] = {
    L"MAX_RX_BUFFER_SIZE", L"MAX_PASS_FILTER", L"MAX_BLOCK_FILTER", L"MAX_FILTER_MSG_LENGTH",
    L"MAX_PERIODIC_MSGS", L"MAX_PERIODIC_MSG_LENGTH", L"DESIRED_DATA_RATE", L"MAX_REPEAT_MESSAGING",
    L"MAX_REPEAT_MESSAGING_LENGTH", L"NETWORK_LINE_SUPPORTED", L"MAX_FUNCT_MSG_LOOKUP", L"PARITY_SUPPORTED",
    L"DATA_BITS_SUPPORTED", L"FIVE_BAUD_MOD_SUPPORTED", L"L_LINE_SUPPORTED", L"CAN_11_29_IDS_SUPPORTED",
    L"CAN_MIXED_FORMAT_SUPPORTED", L"MAX_FLOW_CONTROL_FILTER", L"MAX_ISO15765_WFT_MAX",
    L"MAX_AD_ACTIVE_CHANNELS", L"MAX_AD_SAMPLE_RATE", L"MAX_AD_SAMPLES_PER_READING", L"AD_SAMPLE_RESOLUTION",
    L"AD_INPUT_RANGE_LOW", L"AD_INPUT_RANGE_HIGH", L"RESOURCE_GROUP", L"TIMESTAMP_RESOLUTION"};
constexpr NameRun protocol_info_runs[] = {
    name_run(MAX_RX_BUFFER_SIZE, TIMESTAMP_RESOLUTION, protocol_infos),
};
// A single run, so any protocol info parameter outside it reads "?param?" up to 0x25 and by range
// above.
constexpr J2534IdKind protocol_info_kind{protocol_info_runs, L"?param?", 0x25};

// ---- Bit words ----

struct NamedBit {
    // Must be exactly one bit; bit_names refuses any other mask at compile time.
    uint32_t mask;
    const wchar_t* name;
};

// All 32 bit names of a kind: the named bits, then the range words of the J2534 numbering in bit space
// (bits up to 15 SAE, 16 to 23 J2534-2, 24 and above the maker); bits below `own_count` that have no
// name get the kind's own word.
consteval std::array<const wchar_t*, 32> bit_names(const wchar_t* own_word, int own_count,
                                                   std::initializer_list<NamedBit> named)
{
    std::array<const wchar_t*, 32> names{};
    // For connect flags (own_count 13), bits 0..12 read "?cflag?", 13..15 "?SAE?", 16..23
    // "?J2534-2?" and 24..31 "?vendor?" before the named bits are laid over them.
    for (int bit = 0; bit < 32; ++bit)
        names[bit] = bit < own_count ? own_word : bit <= 15 ? L"?SAE?" : bit <= 23 ? L"?J2534-2?" : L"?vendor?";
    for (const NamedBit& b : named) {
        // A throw during consteval evaluation stops the build, so a table entry with zero bits or
        // several bits cannot compile.
        if (!std::has_single_bit(b.mask))
            throw "a named bit must be one bit";
        // Later entries overwrite earlier ones, so a bit listed twice keeps the last name.
        names[std::countr_zero(b.mask)] = b.name;
    }
    return names;
}

// Built wholly at compile time, so naming a bit is a single array index.
struct BitWordKind {
    std::array<const wchar_t*, 32> names;
    const wchar_t* not_one_bit;  // the lookup given no bit or several
    // Written alone, without braces, for a word of 0.
    const wchar_t* empty_set;
};

// Only connect flags give unnamed low bits their own word. The rx and tx kinds pass nullptr with a
// count of 0, so that null word is never placed in their arrays.
constexpr BitWordKind connect_flag_kind{
    bit_names(L"?cflag?", 13,
              {{CAN_29BIT_ID, L"CAN_29BIT_ID"},
               {ISO9141_NO_CHECKSUM, L"ISO9141_NO_CHECKSUM"},
               {CAN_ID_BOTH, L"CAN_ID_BOTH"},
               {ISO9141_K_LINE_ONLY, L"ISO9141_K_LINE_ONLY"},
               {VZ_SNIFF_MODE, L"VZ_SNIFF_MODE"}}),
    L"?cflag?", L"{no ConnectFlags}"};

// Where two meanings share one bit, a single entry carries both names, because each bit holds only
// one name.
constexpr BitWordKind rx_status_kind{
    bit_names(nullptr, 0,
              {{TX_MSG_TYPE, L"TX_MSG_TYPE"},
               {START_OF_MESSAGE, L"START_OF_MESSAGE"},
               {RX_BREAK, L"RX_BREAK"},
               {TX_INDICATION, L"TX_INDICATION"},
               {ISO15765_PADDING_ERROR, L"ISO15765_PADDING_ERROR"},
               {ISO15765_ADDR_TYPE, L"ISO15765_ADDR_TYPE"},
               {CAN_29BIT_ID, L"CAN_29BIT_ID"},
               {SW_CAN_HV_RX, L"SW_CAN_HV_RX or ADDRESS_CLAIMED"},
               {SW_CAN_HS_RX, L"SW_CAN_HS_RX or ADDRESS_LOST"},
               {SW_CAN_NS_RX, L"SW_CAN_NS_RX"}}),
    L"?SAE?", L"{no RxStatus}"};

// not_one_bit is "?SAE?" here and for rx status, so a zero or multi-bit query reads the same as an
// unnamed low bit.
constexpr BitWordKind tx_flag_kind{
    bit_names(nullptr, 0,
              {{ISO15765_FRAME_PAD, L"ISO15765_FRAME_PAD"},
               {ISO15765_ADDR_TYPE, L"ISO15765_ADDR_TYPE"},
               {CAN_29BIT_ID, L"CAN_29BIT_ID"},
               {WAIT_P3_MIN_ONLY, L"WAIT_P3_MIN_ONLY"},
               {SW_CAN_HV_TX, L"SW_CAN_HV_TX"},
               // The J1939, TP2.0 and J1708 flags share these bits.
               {1u << 16, L"J1939_ADDRESS_CLAIMED or TP2_0_BROADCAST_MSG or J1708 Priority"},
               {1u << 17, L"J1939_ADDRESS_LOST or J1708 Priority"},
               {1u << 18, L"J1708 Priority"},
               {1u << 19, L"J1708 Priority"},
               {SCI_MODE, L"SCI_MODE"},
               {SCI_TX_VOLTAGE, L"SCI_TX_VOLTAGE"}}),
    L"?SAE?", L"{no TxFlags}"};

// has_single_bit screens out 0 and multi-bit words before countr_zero gives the index: 0x100 reads
// names[8], while 0x3 and 0 read not_one_bit.
constexpr const wchar_t* bit_name(const BitWordKind& kind, uint32_t bit)
{
    return std::has_single_bit(bit) ? kind.names[std::countr_zero(bit)] : kind.not_one_bit;
}

std::wostream& write_bit_word(std::wostream& out, const BitWordKind& kind, uint32_t word)
{
    // Returned before the guard is made, so an empty word never touches the stream's format state.
    if (word == 0)
        return out << kind.empty_set;
    // The guard spans the rest of the write, during which the stream is switched to decimal for
    // the bit numbers.
    StreamFormatGuard guard(out);
    out << std::dec << L'{';
    bool first = true;
    // Scans from bit 0 upward, so 0x101 writes "{0:<bit 0 name>, 8:<bit 8 name>}".
    for (int bit = 0; bit < 32; ++bit) {
        const uint32_t mask = 1u << bit;
        if ((word & mask) == 0)
            continue;
        if (!first)
            out << L", ";
        first = false;
        // Each set bit is looked up as its own one-bit mask, so here bit_name always gets a single
        // bit.
        out << bit << L':' << bit_name(kind, mask);
    }
    return out << L'}';
}

} // namespace

const wchar_t* j2534_status_name(int32_t status)
{
    // The signed status is looked up by its unsigned bits first, so a negative value can still
    // match a run.
    const uint32_t value = static_cast<uint32_t>(status);
    if (const wchar_t* name = find_name(status_runs, value))
        return name;
    // Unnamed negatives read "?retval?". Unnamed non-negatives split at 0xFFFF: an unnamed 40
    // gives "?J2534-1?", and 0x10000 gives "?J2534-2?".
    if (status < 0)
        return L"?retval?";
    return value <= 0xFFFF ? L"?J2534-1?" : L"?J2534-2?";
}

// Each goes through name_of, whose range words and own words are all non-null, so none of these
// returns null.
const wchar_t* filter_type_name(uint32_t filter_type) { return name_of(filter_kind, filter_type); }
const wchar_t* ioctl_id_name(uint32_t ioctl_id) { return name_of(ioctl_kind, ioctl_id); }
const wchar_t* protocol_id_name(uint32_t protocol_id) { return name_of(protocol_kind, protocol_id); }
const wchar_t* sconfig_id_name(uint32_t parameter) { return name_of(sconfig_kind, parameter); }
const wchar_t* device_info_id_name(uint32_t parameter) { return name_of(device_info_kind, parameter); }
const wchar_t* protocol_info_id_name(uint32_t parameter) { return name_of(protocol_info_kind, parameter); }

// Counted from the run tables, so the count follows the tables with no separate constant to keep
// in step.
uint32_t device_info_id_count()
{
    return names_in(device_info_runs);
}
uint32_t protocol_info_id_count()
{
    return names_in(protocol_info_runs);
}

// Built on bit_name, so the argument must be one isolated bit, not a whole flag word.
const wchar_t* connect_flag_name(uint32_t flag) { return bit_name(connect_flag_kind, flag); }
const wchar_t* rx_status_bit_name(uint32_t bit) { return bit_name(rx_status_kind, bit); }
const wchar_t* tx_flag_bit_name(uint32_t bit) { return bit_name(tx_flag_kind, bit); }

std::wostream& write_j2534_status(std::wostream& out, int32_t status)
{
    // The cast prints a negative status as its unsigned value (-1 prints 4294967295 in decimal),
    // while the name lookup still gets the signed value.
    return write_number_and_name(out, static_cast<uint32_t>(status), j2534_status_name(status));
}
// The number prints in the stream's current base, unlike write_bit_word's bit numbers, which are
// always decimal.
std::wostream& write_filter_type(std::wostream& out, uint32_t filter_type)
{
    return write_number_and_name(out, filter_type, filter_type_name(filter_type));
}
std::wostream& write_ioctl_id(std::wostream& out, uint32_t ioctl_id)
{
    return write_number_and_name(out, ioctl_id, ioctl_id_name(ioctl_id));
}
std::wostream& write_protocol_id(std::wostream& out, uint32_t protocol_id)
{
    return write_number_and_name(out, protocol_id, protocol_id_name(protocol_id));
}
std::wostream& write_sconfig_id(std::wostream& out, uint32_t parameter)
{
    return write_number_and_name(out, parameter, sconfig_id_name(parameter));
}
std::wostream& write_device_info_id(std::wostream& out, uint32_t parameter)
{
    return write_number_and_name(out, parameter, device_info_id_name(parameter));
}
std::wostream& write_protocol_info_id(std::wostream& out, uint32_t parameter)
{
    return write_number_and_name(out, parameter, protocol_info_id_name(parameter));
}

// The three flag kinds share write_bit_word and differ only in their tables.
std::wostream& write_connect_flags(std::wostream& out, uint32_t flags) { return write_bit_word(out, connect_flag_kind, flags); }
std::wostream& write_rx_status(std::wostream& out, uint32_t rx_status) { return write_bit_word(out, rx_status_kind, rx_status); }
std::wostream& write_tx_flags(std::wostream& out, uint32_t tx_flags) { return write_bit_word(out, tx_flag_kind, tx_flags); }
