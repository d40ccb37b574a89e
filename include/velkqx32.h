/* Public interface of the velkqx32 PassThru library (SAE J2534-1 04.04, J2534-2 and maker-defined ids).
 *
 * The binary form: every number field of the structures below and every number of the exports is 32
 * bits (uint32_t) on every platform, and PASSTHRU_MSG is 4,152 bytes; libvelkqx32.so takes this form.
 * A host that defines VZ_J2534_LP64 before including this header gets the form of a header written
 * with `unsigned long`, as 64-bit Linux compiles it: each of those numbers 8 bytes, PASSTHRU_MSG 4,176
 * bytes, the exports returning `long`; libvelkqx32_lp64.so takes that form, and refuses a number that
 * does not fit in 32 bits. Loading the library of the other form reads other fields than the host
 * wrote (for example "DataSize must be between 1 and 12 (was 0)"); the sizes are checked at compile
 * time below. */
#ifndef VELKQX32_H
#define VELKQX32_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The Windows API calling convention has no meaning on this platform. */
#define VZ_WINAPI
#define VZ_EXPORT __attribute__((visibility("default")))

#define PASSTHRU_MSG_DATA_SIZE 4128

#ifdef VZ_J2534_LP64
typedef unsigned long VZ_ULONG;
typedef long VZ_STATUS;
#define VZ_FIELDS_SIZE 48
#else
typedef uint32_t VZ_ULONG;
typedef int32_t VZ_STATUS;
#define VZ_FIELDS_SIZE 24
#endif

typedef struct {
    VZ_ULONG ProtocolID;
    VZ_ULONG RxStatus;
    VZ_ULONG TxFlags;
    VZ_ULONG Timestamp;
    VZ_ULONG DataSize;
    VZ_ULONG ExtraDataIndex;
    unsigned char Data[PASSTHRU_MSG_DATA_SIZE];
} PASSTHRU_MSG;

typedef struct {
    VZ_ULONG Parameter;
    VZ_ULONG Value;
} SCONFIG;

typedef struct {
    VZ_ULONG NumOfParams;
    SCONFIG *ConfigPtr;
} SCONFIG_LIST;

typedef struct {
    VZ_ULONG NumOfBytes;
    unsigned char *BytePtr;
} SBYTE_ARRAY;

typedef struct {
    VZ_ULONG Parameter;
    VZ_ULONG Value;
    VZ_ULONG Supported;
} SPARAM;

typedef struct {
    VZ_ULONG NumOfParams;
    SPARAM *ParamPtr;
} SPARAM_LIST;

/* RepeatMsgData[0] is the repeated message, [1] the mask and [2] the pattern of the condition. */
typedef struct {
    VZ_ULONG TimeInterval;
    VZ_ULONG Condition;
    PASSTHRU_MSG RepeatMsgData[3];
} REPEAT_MSG_SETUP;

/* The sizes the library was built with. */
#ifdef __cplusplus
#define VZ_SIZE_CHECK(condition, text) static_assert(condition, text)
#else
#define VZ_SIZE_CHECK(condition, text) _Static_assert(condition, text)
#endif
#ifdef VZ_J2534_LP64
VZ_SIZE_CHECK(sizeof(VZ_ULONG) == 8, "VZ_J2534_LP64 is the form of a platform whose unsigned long is 8 bytes");
#else
VZ_SIZE_CHECK(sizeof(VZ_ULONG) == 4, "the numbers of the interface are 32 bits");
#endif
VZ_SIZE_CHECK(sizeof(PASSTHRU_MSG) == VZ_FIELDS_SIZE + PASSTHRU_MSG_DATA_SIZE,
              "PASSTHRU_MSG is six number fields and 4,128 data bytes (4,152 bytes, or 4,176 in the LP64 form)");
VZ_SIZE_CHECK(sizeof(SCONFIG) == 2 * sizeof(VZ_ULONG) && sizeof(SPARAM) == 3 * sizeof(VZ_ULONG),
              "SCONFIG and SPARAM hold number fields only");
VZ_SIZE_CHECK(sizeof(SCONFIG_LIST) == 2 * sizeof(void *) && sizeof(SBYTE_ARRAY) == 2 * sizeof(void *) &&
                  sizeof(SPARAM_LIST) == 2 * sizeof(void *),
              "a list is a number and a pointer");
VZ_SIZE_CHECK(sizeof(REPEAT_MSG_SETUP) == 2 * sizeof(VZ_ULONG) + 3 * sizeof(PASSTHRU_MSG),
              "REPEAT_MSG_SETUP is two number fields and three messages");
#undef VZ_SIZE_CHECK
#undef VZ_FIELDS_SIZE

/* Status codes */
#define STATUS_NOERROR                0x00
#define ERR_NOT_SUPPORTED             0x01
#define ERR_INVALID_CHANNEL_ID        0x02
#define ERR_INVALID_PROTOCOL_ID       0x03
#define ERR_NULL_PARAMETER            0x04
#define ERR_INVALID_IOCTL_VALUE       0x05
#define ERR_INVALID_FLAGS             0x06
#define ERR_FAILED                    0x07
#define ERR_DEVICE_NOT_CONNECTED      0x08
#define ERR_TIMEOUT                   0x09
#define ERR_INVALID_MSG               0x0A
#define ERR_INVALID_TIME_INTERVAL     0x0B
#define ERR_EXCEEDED_LIMIT            0x0C
#define ERR_INVALID_MSG_ID            0x0D
#define ERR_DEVICE_IN_USE             0x0E
#define ERR_INVALID_IOCTL_ID          0x0F
#define ERR_BUFFER_EMPTY              0x10
#define ERR_BUFFER_FULL               0x11
#define ERR_BUFFER_OVERFLOW           0x12
#define ERR_PIN_INVALID               0x13
#define ERR_CHANNEL_IN_USE            0x14
#define ERR_MSG_PROTOCOL_ID           0x15
#define ERR_INVALID_FILTER_ID         0x16
#define ERR_NO_FLOW_CONTROL           0x17
#define ERR_NOT_UNIQUE                0x18
#define ERR_INVALID_BAUDRATE          0x19
#define ERR_INVALID_DEVICE_ID         0x1A
#define ERR_INVALID_IOCTL_PARAM_ID    0x1E
#define ERR_VOLTAGE_IN_USE            0x1F
#define ERR_PIN_IN_USE                0x20
#define ERR_ADDRESS_NOT_CLAIMED       0x10000
#define ERR_NO_CONNECTION_ESTABLISHED 0x10001
#define ERR_RESOURCE_IN_USE           0x10002

/* Filter types */
#define PASS_FILTER                   0x01
#define BLOCK_FILTER                  0x02
#define FLOW_CONTROL_FILTER           0x03
#define PASS_FILTER_WITH_TRIGGER      0x10000005
#define BLOCK_FILTER_WITH_TRIGGER     0x10000006

/* ProtocolIDs */
#define J1850VPW                      0x01
#define J1850PWM                      0x02
#define ISO9141                       0x03
#define ISO14230                      0x04
#define CAN                           0x05
#define ISO15765                      0x06
#define SCI_A_ENGINE                  0x07
#define SCI_A_TRANS                   0x08
#define SCI_B_ENGINE                  0x09
#define SCI_B_TRANS                   0x0A
#define J1850VPW_PS                   0x8000
#define J1850PWM_PS                   0x8001
#define ISO9141_PS                    0x8002
#define ISO14230_PS                   0x8003
#define CAN_PS                        0x8004
#define ISO15765_PS                   0x8005
#define J2610_PS                      0x8006
#define SW_ISO15765_PS                0x8007
#define SW_CAN_PS                     0x8008
#define GM_UART_PS                    0x8009
#define UART_ECHO_BYTE_PS             0x800A
#define HONDA_DIAGH_PS                0x800B
#define J1939_PS                      0x800C
#define J1708_PS                      0x800D
#define TP2_0_PS                      0x800E
#define FT_CAN_PS                     0x800F
#define FT_ISO15765_PS                0x8010
#define TP1_6_PS                      0x8011
#define VZ_LIN_PS                     0x10000000
#define VZ_CEC1_PS                    0x10000002
#define VZ_KW82_PS                    0x10000003

/* IoctlIDs */
#define GET_CONFIG                          0x01
#define SET_CONFIG                          0x02
#define READ_VBATT                          0x03
#define FIVE_BAUD_INIT                      0x04
#define FAST_INIT                           0x05
#define CLEAR_TX_BUFFER                     0x07
#define CLEAR_RX_BUFFER                     0x08
#define CLEAR_PERIODIC_MSGS                 0x09
#define CLEAR_MSG_FILTERS                   0x0A
#define CLEAR_FUNCT_MSG_LOOKUP_TABLE        0x0B
#define ADD_TO_FUNCT_MSG_LOOKUP_TABLE       0x0C
#define DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE  0x0D
#define READ_PROG_VOLTAGE                   0x0E
#define SW_CAN_HS                           0x8000
#define SW_CAN_NS                           0x8001
#define SET_POLL_RESPONSE                   0x8002
#define BECOME_MASTER                       0x8003
#define START_REPEAT_MESSAGE                0x8004
#define QUERY_REPEAT_MESSAGE                0x8005
#define STOP_REPEAT_MESSAGE                 0x8006
#define GET_DEVICE_CONFIG                   0x8007
#define SET_DEVICE_CONFIG                   0x8008
#define PROTECT_J1939_ADDR                  0x8009
#define REQUEST_CONNECTION                  0x800A
#define TEARDOWN_CONNECTION                 0x800B
#define GET_DEVICE_INFO                     0x800C
#define GET_PROTOCOL_INFO                   0x800D
#define READ_V_J1962PIN1                    0x800E
#define READ_CH1_VOLTAGE                    0x10000
#define READ_CH2_VOLTAGE                    0x10001
#define READ_CH3_VOLTAGE                    0x10002
#define READ_CH4_VOLTAGE                    0x10003
#define READ_CH5_VOLTAGE                    0x10004
#define READ_CH6_VOLTAGE                    0x10005
#define READ_ANALOG_CH1                     0x10010
#define READ_ANALOG_CH2                     0x10011
#define READ_ANALOG_CH3                     0x10012
#define READ_ANALOG_CH4                     0x10013
#define READ_ANALOG_CH5                     0x10014
#define READ_ANALOG_CH6                     0x10015
#define VZ_READ_TIMESTAMP                   0x10100
#define VZ_READ_CABLE_ID                    0x10102
#define VZ_READ_VPPRAW                      0x10103
#define VZ_READ_V_VEHICLE                   0x10104
#define VZ_READ_BROWNOUT                    0x10105
#define VZ_BT_FIRMREV                       0x10107
#define VZ_BT_INFO                          0x10108
#define VZ_IOCTL_VVSTATS                    0x20000000
#define VZ_READ_DIO                         0x20000001
#define VZ_WRITE_DIO                        0x20000002

/* Configuration parameter ids */
#define DATA_RATE                     0x01
#define LOOPBACK                      0x03
#define NODE_ADDRESS                  0x04
#define NETWORK_LINE                  0x05
#define P1_MAX                        0x07
#define P2_MAX                        0x09
#define P3_MIN                        0x0A
#define P4_MIN                        0x0C
#define W1_MAX                        0x0E
#define W2_MAX                        0x0F
#define W3_MAX                        0x10
#define W4_MIN                        0x11
#define W5_MIN                        0x12
#define TIDLE                         0x13
#define TINIL                         0x14
#define TWUP                          0x15
#define PARITY                        0x16
#define BIT_SAMPLE_POINT              0x17
#define SYNC_JUMP_WIDTH               0x18
#define W0_MIN                        0x19
#define T1_MAX                        0x1A
#define T2_MAX                        0x1B
#define T4_MAX                        0x1C
#define T5_MAX                        0x1D
#define ISO15765_BS                   0x1E
#define ISO15765_STMIN                0x1F
#define DATA_BITS                     0x20
#define FIVE_BAUD_MOD                 0x21
#define BS_TX                         0x22
#define STMIN_TX                      0x23
#define T3_MAX                        0x24
#define ISO15765_WFT_MAX              0x25
#define W4_MAX                        0x29
#define N_BR_MIN                      0x2A
#define ISO15765_PAD_VALUE            0x2B
#define N_AS_MAX                      0x2C
#define N_AR_MAX                      0x2D
#define N_BS_MAX                      0x2E
#define N_CR_MAX                      0x2F
#define N_CS_MIN                      0x30
#define CAN_MIXED_FORMAT              0x8000
#define J1962_PINS                    0x8001
#define SW_CAN_HS_DATA_RATE           0x8010
#define SW_CAN_SPEEDCHANGE_ENABLE     0x8011
#define SW_CAN_RES_SWITCH             0x8012
#define ACTIVE_CHANNELS               0x8020
#define SAMPLE_RATE                   0x8021
#define SAMPLES_PER_READING           0x8022
#define READINGS_PER_MSG              0x8023
#define AVERAGING_METHOD              0x8024
#define SAMPLE_RESOLUTION             0x8025
#define INPUT_RANGE_LOW               0x8026
#define INPUT_RANGE_HIGH              0x8027
#define UEB_T0_MIN                    0x8028
#define UEB_T1_MAX                    0x8029
#define UEB_T2_MAX                    0x802A
#define UEB_T3_MAX                    0x802B
#define UEB_T4_MIN                    0x802C
#define UEB_T5_MAX                    0x802D
#define UEB_T6_MAX                    0x802E
#define UEB_T7_MIN                    0x802F
#define UEB_T7_MAX                    0x8030
#define UEB_T9_MIN                    0x8031
#define J1939_PINS                    0x803D
#define J1708_PINS                    0x803E
#define J1939_T1                      0x803F
#define J1939_T2                      0x8040
#define J1939_T3                      0x8041
#define J1939_T4                      0x8042
#define J1939_BRDCST_MIN_DELAY        0x8043
#define TP2_0_T_BR_INT                0x8044
#define TP2_0_T_E                     0x8045
#define TP2_0_MNTC                    0x8046
#define TP2_0_T_CTA                   0x8047
#define TP2_0_MNCT                    0x8048
#define TP2_0_MNTB                    0x8049
#define TP2_0_MNT                     0x804A
#define TP2_0_T_WAIT                  0x804B
#define TP2_0_T1                      0x804C
#define TP2_0_T3                      0x804D
#define TP2_0_IDENTIFIER              0x804E
#define TP2_0_RXIDPASSIVE             0x804F
#define NON_VOLATILE_STORE_1          0xC001
#define NON_VOLATILE_STORE_2          0xC002
#define NON_VOLATILE_STORE_3          0xC003
#define NON_VOLATILE_STORE_4          0xC004
#define NON_VOLATILE_STORE_5          0xC005
#define NON_VOLATILE_STORE_6          0xC006
#define NON_VOLATILE_STORE_7          0xC007
#define NON_VOLATILE_STORE_8          0xC008
#define NON_VOLATILE_STORE_9          0xC009
#define NON_VOLATILE_STORE_10         0xC00A
#define VZ_PULLUP_VALUE               0x10008
#define VZ_ISO15765_PAD_BYTE          0x10000001
#define VZ_J1939_CTS_BS               0x10000005
#define VZ_RETRY_MAX                  0x10000006
#define VZ_HALF_DUPLEX                0x10000007
#define VZ_ISO_INIT_BAUD              0x10000008

/* GET_DEVICE_INFO parameter ids */
#define SERIAL_NUMBER                 0x01
#define J1850PWM_SUPPORTED            0x02
#define J1850VPW_SUPPORTED            0x03
#define ISO9141_SUPPORTED             0x04
#define ISO14230_SUPPORTED            0x05
#define CAN_SUPPORTED                 0x06
#define ISO15765_SUPPORTED            0x07
#define SCI_A_ENGINE_SUPPORTED        0x08
#define SCI_A_TRANS_SUPPORTED         0x09
#define SCI_B_ENGINE_SUPPORTED        0x0A
#define SCI_B_TRANS_SUPPORTED         0x0B
#define SW_ISO15765_SUPPORTED         0x0C
#define SW_CAN_SUPPORTED              0x0D
#define GM_UART_SUPPORTED             0x0E
#define UART_ECHO_BYTE_SUPPORTED      0x0F
#define HONDA_DIAGH_SUPPORTED         0x10
#define J1939_SUPPORTED               0x11
#define J1708_SUPPORTED               0x12
#define TP2_0_SUPPORTED               0x13
#define J2610_SUPPORTED               0x14
#define ANALOG_IN_SUPPORTED           0x15
#define MAX_NON_VOLATILE_STORAGE      0x16
#define SHORT_TO_GND_J1962            0x17
#define PGM_VOLTAGE_J1962             0x18
#define J1850PWM_PS_J1962             0x19
#define J1850VPW_PS_J1962             0x1A
#define ISO9141_PS_K_LINE_J1962       0x1B
#define ISO9141_PS_L_LINE_J1962       0x1C
#define ISO14230_PS_K_LINE_J1962      0x1D
#define ISO14230_PS_L_LINE_J1962      0x1E
#define CAN_PS_J1962                  0x1F
#define ISO15765_PS_J1962             0x20
#define SW_CAN_PS_J1962               0x21
#define SW_ISO15765_PS_J1962          0x22
#define GM_UART_PS_J1962              0x23
#define UART_ECHO_BYTE_PS_J1962       0x24
#define HONDA_DIAGH_PS_J1962          0x25
#define J1939_PS_J1962                0x26
#define J1708_PS_J1962                0x27
#define TP2_0_PS_J1962                0x28
#define J2610_PS_J1962                0x29
#define J1939_PS_J1939                0x2A
#define J1708_PS_J1939                0x2B
#define ISO9141_PS_K_LINE_J1939       0x2C
#define ISO9141_PS_L_LINE_J1939       0x2D
#define ISO14230_PS_K_LINE_J1939      0x2E
#define ISO14230_PS_L_LINE_J1939      0x2F
#define J1708_PS_J1708                0x30
#define FT_CAN_SUPPORTED              0x31
#define FT_ISO15765_SUPPORTED         0x32
#define FT_CAN_PS_J1962               0x33
#define FT_ISO15765_PS_J1962          0x34
#define J1850PWM_SIMULTANEOUS         0x35
#define J1850VPW_SIMULTANEOUS         0x36
#define ISO9141_SIMULTANEOUS          0x37
#define ISO14230_SIMULTANEOUS         0x38
#define CAN_SIMULTANEOUS              0x39
#define ISO15765_SIMULTANEOUS         0x3A
#define SCI_A_ENGINE_SIMULTANEOUS     0x3B
#define SCI_A_TRANS_SIMULTANEOUS      0x3C
#define SCI_B_ENGINE_SIMULTANEOUS     0x3D
#define SCI_B_TRANS_SIMULTANEOUS      0x3E
#define SW_ISO15765_SIMULTANEOUS      0x3F
#define SW_CAN_SIMULTANEOUS           0x40
#define GM_UART_SIMULTANEOUS          0x41
#define UART_ECHO_BYTE_SIMULTANEOUS   0x42
#define HONDA_DIAGH_SIMULTANEOUS      0x43
#define J1939_SIMULTANEOUS            0x44
#define J1708_SIMULTANEOUS            0x45
#define TP2_0_SIMULTANEOUS            0x46
#define J2610_SIMULTANEOUS            0x47
#define ANALOG_IN_SIMULTANEOUS        0x48
#define PART_NUMBER                   0x49
#define TP1_6_SUPPORTED               0x50
#define TP1_6_SIMULTANEOUS            0x51
#define TP1_6_PS_J1962                0x52
#define CONNECT_MEDIA                 0x100
#define KW82_SUPPORTED                0x101
#define KW82_SIMULTANEOUS             0x102
#define KW82_PS_J1962                 0x103
#define LIN_SUPPORTED                 0x104
#define LIN_SIMULTANEOUS              0x105
#define LIN_PS_J1962                  0x106

/* GET_PROTOCOL_INFO parameter ids */
#define MAX_RX_BUFFER_SIZE            0x01
#define MAX_PASS_FILTER               0x02
#define MAX_BLOCK_FILTER              0x03
#define MAX_FILTER_MSG_LENGTH         0x04
#define MAX_PERIODIC_MSGS             0x05
#define MAX_PERIODIC_MSG_LENGTH       0x06
#define DESIRED_DATA_RATE             0x07
#define MAX_REPEAT_MESSAGING          0x08
#define MAX_REPEAT_MESSAGING_LENGTH   0x09
#define NETWORK_LINE_SUPPORTED        0x0A
#define MAX_FUNCT_MSG_LOOKUP          0x0B
#define PARITY_SUPPORTED              0x0C
#define DATA_BITS_SUPPORTED           0x0D
#define FIVE_BAUD_MOD_SUPPORTED       0x0E
#define L_LINE_SUPPORTED              0x0F
#define CAN_11_29_IDS_SUPPORTED       0x10
#define CAN_MIXED_FORMAT_SUPPORTED    0x11
#define MAX_FLOW_CONTROL_FILTER       0x12
#define MAX_ISO15765_WFT_MAX          0x13
#define MAX_AD_ACTIVE_CHANNELS        0x14
#define MAX_AD_SAMPLE_RATE            0x15
#define MAX_AD_SAMPLES_PER_READING    0x16
#define AD_SAMPLE_RESOLUTION          0x17
#define AD_INPUT_RANGE_LOW            0x18
#define AD_INPUT_RANGE_HIGH           0x19
#define RESOURCE_GROUP                0x1A
#define TIMESTAMP_RESOLUTION          0x1B

/* ConnectFlags */
#define CAN_29BIT_ID                  0x00000100
#define ISO9141_NO_CHECKSUM           0x00000200
#define CAN_ID_BOTH                   0x00000800
#define ISO9141_K_LINE_ONLY           0x00001000
#define VZ_SNIFF_MODE                 0x10000000

/* RxStatus bits */
#define TX_MSG_TYPE                   0x00000001
#define START_OF_MESSAGE              0x00000002
#define RX_BREAK                      0x00000004
#define TX_INDICATION                 0x00000008
#define ISO15765_PADDING_ERROR        0x00000010
#define ISO15765_ADDR_TYPE            0x00000080
#define SW_CAN_HV_RX                  0x00010000
#define SW_CAN_HS_RX                  0x00020000
#define SW_CAN_NS_RX                  0x00040000
#define ADDRESS_CLAIMED               0x00010000
#define ADDRESS_LOST                  0x00020000

/* TxFlags */
#define ISO15765_FRAME_PAD            0x00000040
#define WAIT_P3_MIN_ONLY              0x00000200
#define SW_CAN_HV_TX                  0x00000400
#define SCI_MODE                      0x00400000
#define SCI_TX_VOLTAGE                0x00800000

/* Programming voltage */
#define SHORT_TO_GROUND               0xFFFFFFFE
#define VOLTAGE_OFF                   0xFFFFFFFF

/* Callbacks of the maker-defined exports. */

/* Threads: the exports may be called from several threads at once; they run one at a time (one
 * process-wide lock), except while a call waits: PassThruReadMsgs waiting for messages, and
 * PassThruWriteMsgs (and any other call) waiting for its device's answers and reports longer than one
 * device command takes, a segmented ISO 15765 transfer included, let other calls run meanwhile. A call
 * that sends to the same device waits for such a write without holding up the others; calls on
 * different devices never wait for each other's waits. A PassThruDisconnect or PassThruClose of a
 * channel that such a call waits on ends that wait (the write returns ERR_INVALID_CHANNEL_ID) and
 * returns once the call has returned. The dialogs and PassThruFirmwareUpdate keep the lock throughout.
 * PassThruGetLastError returns the text of the calling thread's own last call (a thread that has made
 * none gets the latest text of the process). Threads still inside a call when the process exits get
 * their answer; calls made after the library's end at exit fail with ERR_FAILED.
 *
 * The incoming-message callback runs on the device's reader thread, which every call for that device
 * may be waiting for. Inside the callback only these calls run:
 *   - PassThruReadMsgs on the callback's own ChannelID with Timeout 0;
 *   - PassThruGetLastError, which returns the text of the last call made on that thread (the calls
 *     made in a callback do not change the text that other threads see).
 * Every other call, PassThruReadMsgs of another channel and PassThruReadMsgs with a Timeout fail at
 * once with ERR_FAILED, and PassThruGetLastError called in the callback gives the reason. The
 * callback should return quickly: no other message of its device is handled meanwhile.
 *
 * A call made while another call of this library runs on the same thread (from a firmware-update
 * progress callback, or from an event handler that a dialog's message loop runs) fails at once with
 * ERR_FAILED; PassThruGetLastError runs there too. */
typedef void (VZ_WINAPI *IncomingMsgCallback)(void *user_data);
typedef VZ_STATUS (VZ_WINAPI *FirmwareUpdateCallback)(void *user_data, const char *status_text,
                                                      VZ_ULONG bytes_done, VZ_ULONG bytes_total);

VZ_EXPORT VZ_STATUS VZ_WINAPI PassThruOpen(void *pName, VZ_ULONG *pDeviceID);
VZ_EXPORT VZ_STATUS VZ_WINAPI PassThruClose(VZ_ULONG DeviceID);
VZ_EXPORT VZ_STATUS VZ_WINAPI PassThruConnect(VZ_ULONG DeviceID, VZ_ULONG ProtocolID, VZ_ULONG Flags,
                                            VZ_ULONG BaudRate, VZ_ULONG *pChannelID);
VZ_EXPORT VZ_STATUS VZ_WINAPI PassThruDisconnect(VZ_ULONG ChannelID);
VZ_EXPORT VZ_STATUS VZ_WINAPI PassThruReadMsgs(VZ_ULONG ChannelID, PASSTHRU_MSG *pMsg, VZ_ULONG *pNumMsgs,
                                             VZ_ULONG Timeout);
VZ_EXPORT VZ_STATUS VZ_WINAPI PassThruWriteMsgs(VZ_ULONG ChannelID, PASSTHRU_MSG *pMsg, VZ_ULONG *pNumMsgs,
                                              VZ_ULONG Timeout);
VZ_EXPORT VZ_STATUS VZ_WINAPI PassThruStartPeriodicMsg(VZ_ULONG ChannelID, PASSTHRU_MSG *pMsg,
                                                     VZ_ULONG *pMsgID, VZ_ULONG TimeInterval);
VZ_EXPORT VZ_STATUS VZ_WINAPI PassThruStopPeriodicMsg(VZ_ULONG ChannelID, VZ_ULONG MsgID);
VZ_EXPORT VZ_STATUS VZ_WINAPI PassThruStartMsgFilter(VZ_ULONG ChannelID, VZ_ULONG FilterType,
                                                   PASSTHRU_MSG *pMaskMsg, PASSTHRU_MSG *pPatternMsg,
                                                   PASSTHRU_MSG *pFlowControlMsg, VZ_ULONG *pFilterID);
VZ_EXPORT VZ_STATUS VZ_WINAPI PassThruStopMsgFilter(VZ_ULONG ChannelID, VZ_ULONG FilterID);
VZ_EXPORT VZ_STATUS VZ_WINAPI PassThruSetProgrammingVoltage(VZ_ULONG DeviceID, VZ_ULONG PinNumber,
                                                          VZ_ULONG Voltage);
VZ_EXPORT VZ_STATUS VZ_WINAPI PassThruReadVersion(VZ_ULONG DeviceID, char *pFirmwareVersion,
                                                char *pDllVersion, char *pApiVersion);
VZ_EXPORT VZ_STATUS VZ_WINAPI PassThruGetLastError(char *pErrorDescription);
VZ_EXPORT VZ_STATUS VZ_WINAPI PassThruIoctl(VZ_ULONG ChannelID, VZ_ULONG IoctlID, void *pInput,
                                          void *pOutput);
VZ_EXPORT VZ_STATUS VZ_WINAPI PassThruGetNextNorvex(char **pName, VZ_ULONG *pVersion, char **pAddress);
VZ_EXPORT VZ_STATUS VZ_WINAPI PassThruSetIncomingMsgCallback(VZ_ULONG ChannelID, IncomingMsgCallback callback,
                                                           void *user_data);
VZ_EXPORT VZ_STATUS VZ_WINAPI PassThruFirmwareUpdate(const char *pName, FirmwareUpdateCallback callback,
                                                   void *user_data);
VZ_EXPORT VZ_STATUS VZ_WINAPI PassThruReadDetails(const char *pName, const char **szDetails);

#ifdef __cplusplus
}
#endif

#endif /* VELKQX32_H */
