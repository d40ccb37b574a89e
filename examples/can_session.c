/*
 * A small J2534 host: one CAN session and one ISO 15765 session with a Velkordrive QZ7.
 *
 * It loads the interface library with dlopen, as every J2534 host does, opens the device, prints the
 * version texts, connects CAN at 500 kbit/s, lets the answers of one control unit through with a pass
 * filter, sends one request frame, reads the answer frame and disconnects. Then it connects ISO 15765,
 * sets up the flow control for the engine controller, reads its VIN (UDS 22 F1 90, an answer of
 * several frames that the library puts together) and prints it, disconnects and closes. Every call's
 * status is checked; when a call fails, its status and the library's last-error text are printed.
 *
 * Usage: can_session [LIBRARY]
 *   LIBRARY  the interface library; without it, the FunctionLibrary that the machine registry names
 *            ($VZ_REGISTRY_DIR/machine.reg, else /etc/passthru/machine.reg).
 *
 * It only needs include/velkqx32.h and the C library: cc -Iinclude can_session.c -ldl
 * (add -DVZ_J2534_LP64 for a host of the form with `unsigned long` numbers, which loads
 * libvelkqx32_lp64.so).
 */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "velkqx32.h"

/* The request goes to the engine controller's CAN id; its answer comes on the id 8 above. */
#define REQUEST_ID 0x7E0u
#define ANSWER_ID 0x7E8u
#define BAUD_RATE 500000u
#define WRITE_TIMEOUT_MS 1000u
#define READ_TIMEOUT_MS 3000u
#define VIN_LENGTH 17u

typedef VZ_STATUS (*OpenFn)(void *, VZ_ULONG *);
typedef VZ_STATUS (*CloseFn)(VZ_ULONG);
typedef VZ_STATUS (*ConnectFn)(VZ_ULONG, VZ_ULONG, VZ_ULONG, VZ_ULONG, VZ_ULONG *);
typedef VZ_STATUS (*DisconnectFn)(VZ_ULONG);
typedef VZ_STATUS (*ReadMsgsFn)(VZ_ULONG, PASSTHRU_MSG *, VZ_ULONG *, VZ_ULONG);
typedef VZ_STATUS (*WriteMsgsFn)(VZ_ULONG, PASSTHRU_MSG *, VZ_ULONG *, VZ_ULONG);
typedef VZ_STATUS (*StartMsgFilterFn)(VZ_ULONG, VZ_ULONG, PASSTHRU_MSG *, PASSTHRU_MSG *, PASSTHRU_MSG *, VZ_ULONG *);
typedef VZ_STATUS (*ReadVersionFn)(VZ_ULONG, char *, char *, char *);
typedef VZ_STATUS (*GetLastErrorFn)(char *);

struct PassThru {
    void *library;
    OpenFn open;
    CloseFn close;
    ConnectFn connect;
    DisconnectFn disconnect;
    ReadMsgsFn read_msgs;
    WriteMsgsFn write_msgs;
    StartMsgFilterFn start_msg_filter;
    ReadVersionFn read_version;
    GetLastErrorFn get_last_error;
};

static struct PassThru pt;

/* True when the call succeeded; otherwise prints the call, its status and the last-error text. */
static int succeeded(const char *call, VZ_STATUS status)
{
    char text[80] = "";
    if (status == STATUS_NOERROR)
        return 1;
    if (pt.get_last_error(text) != STATUS_NOERROR)
        strcpy(text, "(no last-error text)");
    fprintf(stderr, "%s failed: status %ld: %s\n", call, (long)status, text);
    return 0;
}

/* The FunctionLibrary value of the machine registry's device key (a .reg file), or NULL. */
static char *registered_library(void)
{
    static char path[4096];
    const char *dir = getenv("VZ_REGISTRY_DIR");
    char hive[4096];
    char line[4096];
    const char *key = "\"FunctionLibrary\"=\"";
    FILE *file;

    snprintf(hive, sizeof hive, "%s/machine.reg", dir != NULL ? dir : "/etc/passthru");
    file = fopen(hive, "r");
    if (file == NULL)
        return NULL;
    path[0] = '\0';
    while (fgets(line, sizeof line, file) != NULL) {
        const char *p;
        size_t n = 0;
        if (strncmp(line, key, strlen(key)) != 0)
            continue;
        /* A .reg text escapes '\' and '"' with a backslash. */
        for (p = line + strlen(key); *p != '\0' && *p != '"' && n + 1 < sizeof path; ++p) {
            if (*p == '\\' && p[1] != '\0')
                ++p;
            path[n++] = *p;
        }
        path[n] = '\0';
        break;
    }
    fclose(file);
    return path[0] != '\0' ? path : NULL;
}

static void *symbol(const char *name)
{
    void *found = dlsym(pt.library, name);
    if (found == NULL)
        fprintf(stderr, "the library has no %s\n", name);
    return found;
}

static int load_library(const char *path)
{
    pt.library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (pt.library == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return 0;
    }
    pt.open = (OpenFn)symbol("PassThruOpen");
    pt.close = (CloseFn)symbol("PassThruClose");
    pt.connect = (ConnectFn)symbol("PassThruConnect");
    pt.disconnect = (DisconnectFn)symbol("PassThruDisconnect");
    pt.read_msgs = (ReadMsgsFn)symbol("PassThruReadMsgs");
    pt.write_msgs = (WriteMsgsFn)symbol("PassThruWriteMsgs");
    pt.start_msg_filter = (StartMsgFilterFn)symbol("PassThruStartMsgFilter");
    pt.read_version = (ReadVersionFn)symbol("PassThruReadVersion");
    pt.get_last_error = (GetLastErrorFn)symbol("PassThruGetLastError");
    return pt.open && pt.close && pt.connect && pt.disconnect && pt.read_msgs && pt.write_msgs &&
           pt.start_msg_filter && pt.read_version && pt.get_last_error;
}

/* A raw CAN message: the 11-bit identifier in the first four bytes, most significant first. */
static void can_message(PASSTHRU_MSG *msg, uint32_t id, const unsigned char *data, uint32_t size)
{
    memset(msg, 0, sizeof *msg);
    msg->ProtocolID = CAN;
    msg->Data[0] = (unsigned char)(id >> 24);
    msg->Data[1] = (unsigned char)(id >> 16);
    msg->Data[2] = (unsigned char)(id >> 8);
    msg->Data[3] = (unsigned char)id;
    if (size > 0)
        memcpy(msg->Data + 4, data, size);
    msg->DataSize = 4 + size;
}

/* An ISO 15765 message: the identifier, then the payload, sent in frames padded to 8 bytes. */
static void iso_message(PASSTHRU_MSG *msg, uint32_t id, const unsigned char *data, uint32_t size)
{
    can_message(msg, id, data, size);
    msg->ProtocolID = ISO15765;
    msg->TxFlags = ISO15765_FRAME_PAD;
}

/* The identifier and data of a message; a received one also shows its RxStatus and time stamp. */
static void print_message(const char *what, const PASSTHRU_MSG *msg, int received)
{
    uint32_t i;
    printf("%s: id %03lX, data", what,
           (unsigned long)((uint32_t)msg->Data[0] << 24 | (uint32_t)msg->Data[1] << 16 |
                           (uint32_t)msg->Data[2] << 8 | msg->Data[3]));
    for (i = 4; i < msg->DataSize; ++i)
        printf(" %02X", msg->Data[i]);
    if (received)
        printf(", RxStatus 0x%lX, time stamp %lu us", (unsigned long)msg->RxStatus, (unsigned long)msg->Timestamp);
    printf("\n");
}

/* Connect, filter, write, read, disconnect on the open device. */
static int can_exchange(VZ_ULONG device_id)
{
    static const unsigned char request[] = {0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    static const unsigned char all_bits[] = {0xFF, 0xFF, 0xFF, 0xFF};
    PASSTHRU_MSG mask, pattern, sent, answer;
    VZ_ULONG channel_id = 0, filter_id = 0, count;
    int ok = 1;

    if (!succeeded("PassThruConnect", pt.connect(device_id, CAN, 0, BAUD_RATE, &channel_id)))
        return 0;
    printf("PassThruConnect: CAN at %u bit/s, ChannelID %lu\n", BAUD_RATE, (unsigned long)channel_id);

    /* Nothing reaches a channel without a pass filter: let the answer's identifier through. */
    can_message(&mask, 0, NULL, 0);
    memcpy(mask.Data, all_bits, sizeof all_bits);
    can_message(&pattern, ANSWER_ID, NULL, 0);
    ok = succeeded("PassThruStartMsgFilter",
                   pt.start_msg_filter(channel_id, PASS_FILTER, &mask, &pattern, NULL, &filter_id));
    if (ok)
        printf("PassThruStartMsgFilter: pass %03X, FilterID %lu\n", ANSWER_ID, (unsigned long)filter_id);

    if (ok) {
        can_message(&sent, REQUEST_ID, request, sizeof request);
        count = 1;
        ok = succeeded("PassThruWriteMsgs", pt.write_msgs(channel_id, &sent, &count, WRITE_TIMEOUT_MS));
        if (ok)
            print_message("PassThruWriteMsgs: sent", &sent, 0);
    }
    if (ok) {
        count = 1;
        ok = succeeded("PassThruReadMsgs", pt.read_msgs(channel_id, &answer, &count, READ_TIMEOUT_MS));
        if (ok)
            print_message("PassThruReadMsgs: received", &answer, 1);
    }

    /* The channel goes also after a failed step. */
    if (!succeeded("PassThruDisconnect", pt.disconnect(channel_id)))
        return 0;
    printf("PassThruDisconnect: ChannelID %lu\n", (unsigned long)channel_id);
    return ok;
}

/* Reads the VIN over ISO 15765: the library segments and reassembles, the host sees whole messages. */
static int iso_exchange(VZ_ULONG device_id)
{
    static const unsigned char read_vin[] = {0x22, 0xF1, 0x90};
    static const unsigned char all_bits[] = {0xFF, 0xFF, 0xFF, 0xFF};
    PASSTHRU_MSG mask, pattern, flow, sent, answer;
    VZ_ULONG channel_id = 0, filter_id = 0, count;
    int ok = 1, tries;

    if (!succeeded("PassThruConnect", pt.connect(device_id, ISO15765, 0, BAUD_RATE, &channel_id)))
        return 0;
    printf("PassThruConnect: ISO15765 at %u bit/s, ChannelID %lu\n", BAUD_RATE, (unsigned long)channel_id);

    /* The flow-control filter: answers come on 7E8, the device's flow control goes to 7E0. */
    iso_message(&mask, 0, NULL, 0);
    memcpy(mask.Data, all_bits, sizeof all_bits);
    iso_message(&pattern, ANSWER_ID, NULL, 0);
    iso_message(&flow, REQUEST_ID, NULL, 0);
    ok = succeeded("PassThruStartMsgFilter",
                   pt.start_msg_filter(channel_id, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &filter_id));
    if (ok)
        printf("PassThruStartMsgFilter: flow control %03X/%03X, FilterID %lu\n", ANSWER_ID, REQUEST_ID,
               (unsigned long)filter_id);

    if (ok) {
        iso_message(&sent, REQUEST_ID, read_vin, sizeof read_vin);
        count = 1;
        ok = succeeded("PassThruWriteMsgs", pt.write_msgs(channel_id, &sent, &count, WRITE_TIMEOUT_MS));
        if (ok)
            print_message("PassThruWriteMsgs: sent", &sent, 0);
    }
    /* Before the answer come the transmit confirmation and the first frame's notice. */
    for (tries = 0; ok && tries < 4; ++tries) {
        count = 1;
        ok = succeeded("PassThruReadMsgs", pt.read_msgs(channel_id, &answer, &count, READ_TIMEOUT_MS));
        if (!ok || (answer.RxStatus & (TX_INDICATION | TX_MSG_TYPE | START_OF_MESSAGE)) != 0)
            continue;
        print_message("PassThruReadMsgs: received", &answer, 1);
        /* 4 identifier bytes, 62 F1 90, then the VIN. */
        if (answer.DataSize == 7 + VIN_LENGTH && answer.Data[4] == 0x62)
            printf("VIN: %.*s\n", (int)VIN_LENGTH, (const char *)answer.Data + 7);
        else
            ok = 0;
        break;
    }

    if (!succeeded("PassThruDisconnect", pt.disconnect(channel_id)))
        return 0;
    printf("PassThruDisconnect: ChannelID %lu\n", (unsigned long)channel_id);
    return ok;
}

int main(int argc, char **argv)
{
    const char *path = argc > 1 ? argv[1] : registered_library();
    char firmware[80] = "", dll[80] = "", api[80] = "";
    VZ_ULONG device_id = 0;
    int ok;

    /* Lines in order also when the output goes to a pipe. */
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (path == NULL) {
        fprintf(stderr, "usage: %s [LIBRARY]\nno library given and none registered\n", argv[0]);
        return 2;
    }
    if (!load_library(path))
        return 1;

    /* No name: the device the per-user settings name, or the only one connected. */
    if (!succeeded("PassThruOpen", pt.open(NULL, &device_id)))
        return 1;
    printf("PassThruOpen: DeviceID %lu\n", (unsigned long)device_id);

    /* The version texts are for the user; a session goes on without them. */
    if (succeeded("PassThruReadVersion", pt.read_version(device_id, firmware, dll, api)))
        printf("PassThruReadVersion: firmware %s, library %s, API %s\n", firmware, dll, api);

    ok = can_exchange(device_id);
    ok = iso_exchange(device_id) && ok;

    if (!succeeded("PassThruClose", pt.close(device_id)))
        return 1;
    printf("PassThruClose: DeviceID %lu\n", (unsigned long)device_id);
    return ok ? 0 : 1;
}
