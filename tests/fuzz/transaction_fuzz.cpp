// The replies of every device command: any length, status and text. A command runs against a
// device without a link whose replies the input queues ahead; channel commands run on channels of
// each kind, built first with every reply a success.
//
// Input: a byte choosing the command, four argument bytes, then the replies in the order of the
// command's transactions: a flag byte, a u16 length and that many bytes after the reply header
// (status, the unread word, payload). Flag bit 0: the bytes are the whole frame (header included);
// bit 1: the reply carries the id of the transaction after (a stale reply for this one).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "passthru/channels/can_channel.h"
#include "passthru/channels/channel_config.h"
#include "passthru/channels/iso_channel.h"
#include "passthru/channels/kline_channel.h"
#include "passthru/channels/mixed_can.h"
#include "passthru/channels/table_commands.h"
#include "passthru/channels/uart_echo_byte_channel.h"
#include "passthru/channels/vpw_channel.h"
#include "passthru/common/errors.h"
#include "passthru/device/board_info.h"
#include "passthru/device/device_commands.h"
#include "passthru/protocol/wire_protocol.h"
#include "scripted_device.h"

namespace {

using fuzz::Bytes;
using fuzz::InputReader;
using fuzz::ScriptedDevice;
using fuzz::message_of;

constexpr cValdraAddress iso_address{1, 6};
constexpr cValdraAddress can_address{1, 5};
constexpr cValdraAddress kline_address{1, 3};
constexpr cValdraAddress iso14230_address{1, 4};
constexpr cValdraAddress vpw_address{1, 1};

// The four argument bytes from the input; past the end of the input they are zeros.
struct Arguments {
    uint8_t a, b, c, d;
    // Little-endian: a=1, b=2, c=3, d=4 give 0x04030201. `d` is widened before the shift by 24,
    // because `uint8_t` promotes to `int`.
    uint32_t word() const { return a | b << 8 | c << 16 | static_cast<uint32_t>(d) << 24; }
};

using Build = std::function<std::unique_ptr<cPassThruChannel>(ScriptedDevice&)>;

const Build build_iso = [](ScriptedDevice& s) -> std::unique_ptr<cPassThruChannel> {
    return std::make_unique<cHSISO15765>(&s.device, 1, 0, 500000, iso_address, cPinPair{6, 14});
};
const Build build_can = [](ScriptedDevice& s) -> std::unique_ptr<cPassThruChannel> {
    return std::make_unique<cHSCAN>(&s.device, 2, CAN, 0, 500000, can_address, cPinPair{6, 14});
};
const Build build_iso9141 = [](ScriptedDevice& s) -> std::unique_ptr<cPassThruChannel> {
    return std::make_unique<cISO9141>(&s.device, 3, ISO9141, 0, 10400, kline_address, cPinPair{7, 15});
};
const Build build_iso14230 = [](ScriptedDevice& s) -> std::unique_ptr<cPassThruChannel> {
    return std::make_unique<cISO14230>(&s.device, 4, ISO14230, 0, 10400, iso14230_address, cPinPair{7, 15});
};
const Build build_vpw = [](ScriptedDevice& s) -> std::unique_ptr<cPassThruChannel> {
    return std::make_unique<cJ1850VPW>(&s.device, 5, J1850VPW, 0, 10400, vpw_address, cPinPair{2, 0});
};
const Build build_echo_byte = [](ScriptedDevice& s) -> std::unique_ptr<cPassThruChannel> {
    return std::make_unique<cUartEchoByte>(&s.device, 6, UART_ECHO_BYTE_PS, 0, 10400);
};
// The order sets the kind numbers used below: 0 ISO 15765, 1 CAN, 2 ISO 9141, 3 ISO 14230, 4 J1850
// VPW, 5 echo byte.
const Build builds[] = {build_iso, build_can, build_iso9141, build_iso14230, build_vpw, build_echo_byte};

// A channel of `kind`, built with every reply a success.
std::unique_ptr<cPassThruChannel> channel_of(ScriptedDevice& s, uint8_t kind)
{
    s.restart_transaction_ids();
    s.queue_successes(0, 16);
    // Any byte picks a builder modulo 6, so 7 builds CAN. The 16 queued successes carry ids 1 to
    // 16 for the constructor's transactions. Those left over are dropped, so they cannot answer
    // the command's own transactions, which the input supplies.
    std::unique_ptr<cPassThruChannel> channel = builds[kind % std::size(builds)](s);
    s.drop_replies();
    return channel;
}

// Gives the filter API of the normal channel class through a reference cast.
cPassThruChannelNormal& normal(cPassThruChannel& c)
{
    return dynamic_cast<cPassThruChannelNormal&>(c);
}

// A command, on a channel of the kind it names: none, a fixed kind, or the one the first argument picks.
constexpr int no_channel = -1;
constexpr int kind_from_argument = -2;
// Indexes into `builds` for commands that need one fixed kind, so their casts to the concrete
// channel class match.
constexpr int iso_kind = 0, can_kind = 1, iso14230_kind = 3;
using Run = void (*)(ScriptedDevice&, cPassThruChannel*, const Arguments&);
// `channel` is `no_channel`, `kind_from_argument` or a `builds` index. With `kind_from_argument`
// the first argument byte is spent on the kind, so these commands take their own choices from `b`,
// `c` and `d`.
struct Command {
    int channel;
    Run run;
};

// Passed with `sizeof image`, 20 bytes, as the firmware to send.
const uint8_t image[] = {8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Indexed by the first input byte modulo the count of entries.
const Command commands[] = {
    {no_channel, [](ScriptedDevice& s, cPassThruChannel*, const Arguments&) { jump_to_firmware(s.device); }},
    {no_channel, [](ScriptedDevice& s, cPassThruChannel*, const Arguments&) { reset_board(s.device); }},
    {no_channel, [](ScriptedDevice& s, cPassThruChannel*, const Arguments&) { open_device(s.device); }},
    {no_channel, [](ScriptedDevice& s, cPassThruChannel*, const Arguments&) { close_device(s.device); }},
    {no_channel, [](ScriptedDevice& s, cPassThruChannel*, const Arguments&) { echo_packet(s.device); }},
    {no_channel,
     [](ScriptedDevice& s, cPassThruChannel*, const Arguments&) {
         cBoardTable boards;
         get_board_info(s.device, boards);
     }},
    {no_channel, [](ScriptedDevice& s, cPassThruChannel*, const Arguments&) { load_resources(s.device); }},
    {no_channel, [](ScriptedDevice& s, cPassThruChannel*, const Arguments& a) { unprotect_bootloader(s.device, a.a); }},
    {no_channel,
     [](ScriptedDevice& s, cPassThruChannel*, const Arguments& a) {
         uint32_t offset = 0;
         // `offset` is updated by each call, and each call returns the next chunk size; zero ends
         // the loop.
         uint32_t chunk = reflash_start(s.device, image, a.a, sizeof image, offset);
         // As the update does: chunks until the device wants no more, a few at most.
         for (int i = 0; i < 4 && chunk != 0; ++i)
             chunk = reflash_continue(s.device, image, sizeof image, chunk, a.a, offset);
     }},
    {no_channel,
     [](ScriptedDevice& s, cPassThruChannel*, const Arguments& a) { set_pin(s.device, {1, a.a}, a.b & 1, a.c, a.d); }},
    {no_channel, [](ScriptedDevice& s, cPassThruChannel*, const Arguments& a) { get_value(s.device, {1, a.a}, a.b); }},
    {no_channel,
     [](ScriptedDevice& s, cPassThruChannel*, const Arguments& a) { set_value(s.device, {1, a.a}, a.word()); }},
    {no_channel, [](ScriptedDevice& s, cPassThruChannel*, const Arguments& a) { get_string(s.device, {1, a.a}, a.b); }},
    {no_channel, [](ScriptedDevice& s, cPassThruChannel*, const Arguments& a) { get_data(s.device, a.word()); }},
    {no_channel, [](ScriptedDevice& s, cPassThruChannel*, const Arguments& a) { set_data(s.device, a.a, a.word()); }},
    {no_channel,
     [](ScriptedDevice& s, cPassThruChannel*, const Arguments& a) { get_main_board_string(s.device, a.a); }},
    {no_channel, [](ScriptedDevice& s, cPassThruChannel*, const Arguments& a) { get_nv_value(s.device, a.a); }},
    {no_channel,
     [](ScriptedDevice& s, cPassThruChannel*, const Arguments& a) { set_nv_value(s.device, a.a, a.word()); }},
    // Opening each kind of channel, and closing it again when a step fails.
    {no_channel,
     [](ScriptedDevice& s, cPassThruChannel*, const Arguments& a) { builds[a.a % std::size(builds)](s); }},
    {kind_from_argument,
     [](ScriptedDevice&, cPassThruChannel* c, const Arguments& a) {
         // The parameter is `b`, with bit 7 of `c` moved to bit 15: b=0x10 and c=0x80 give 0x8010.
         // The value is `d`.
         SCONFIG config{a.b | static_cast<uint32_t>(a.c & 0x80) << 8, a.d};
         c->get_config(config);
     }},
    {kind_from_argument,
     [](ScriptedDevice&, cPassThruChannel* c, const Arguments& a) {
         c->set_config(SCONFIG{a.b | static_cast<uint32_t>(a.c & 0x80) << 8, a.d});
     }},
    {kind_from_argument, [](ScriptedDevice&, cPassThruChannel* c, const Arguments& a) { c->get_value(a.b); }},
    {kind_from_argument,
     [](ScriptedDevice&, cPassThruChannel* c, const Arguments& a) {
         // One four-byte message serves as both mask and pattern. Bit 0 of `b` picks a block or a
         // pass filter, and the id the start returns is used to stop it.
         const PASSTHRU_MSG all = message_of(c->protocol_id(), {0, 0, 0, 0});
         uint32_t id = 0;
         normal(*c).start_msg_filter(all, (a.b & 1) ? BLOCK_FILTER : PASS_FILTER, all, id);
         c->stop_msg_filter(id);
     }},
    {kind_from_argument,
     [](ScriptedDevice&, cPassThruChannel* c, const Arguments&) {
         uint32_t id = 0;
         // Starts a periodic message at an interval of 100, then stops it by the id the start
         // returned.
         c->start_periodic_msg(message_of(c->protocol_id(), {0, 0, 7, 0xE0, 0x3E, 0}), 100, id);
         c->stop_periodic_msg(id);
     }},
    {kind_from_argument,
     [](ScriptedDevice&, cPassThruChannel* c, const Arguments&) {
         c->clear_rx_buffer();
         c->clear_tx_buffer();
         c->clear_periodic_msgs();
         c->clear_msg_filters();
     }},
    // The K-line initialisations (the echo-byte one waits for blocks of its own, 500 ms at a time).
    {kind_from_argument,
     [](ScriptedDevice&, cPassThruChannel* c, const Arguments& a) {
         // Other kinds return without a transaction. The key buffer has room for the 2 bytes that
         // `key_bytes` declares.
         if (c->protocol_id() != ISO9141 && c->protocol_id() != ISO14230)
             return;
         uint8_t keys[2] = {};
         SBYTE_ARRAY key_bytes{2, keys};
         c->five_baud_init(a.b, key_bytes);
     }},
    {iso14230_kind,
     [](ScriptedDevice&, cPassThruChannel* c, const Arguments& a) {
         const PASSTHRU_MSG start = message_of(ISO14230, {0xC1, 0x33, 0xF1, 0x81});
         PASSTHRU_MSG response{};
         // Bit 0 of `a` decides whether a response buffer is given, so both paths of `fast_init`
         // run. This command has a fixed kind, so `a` is free for this.
         c->fast_init(&start, (a.a & 1) ? &response : nullptr);
     }},
    {kind_from_argument,
     [](ScriptedDevice&, cPassThruChannel* c, const Arguments& a) {
         REPEAT_MSG_SETUP setup{};
         setup.TimeInterval = 100;
         setup.Condition = a.b & 1;
         setup.RepeatMsgData[0] = message_of(c->protocol_id(), {0x68, 0x6A, 0xF1, 0x01, 0x00});
         setup.RepeatMsgData[1] = message_of(c->protocol_id(), {0x00});
         setup.RepeatMsgData[2] = message_of(c->protocol_id(), {0x00});
         uint32_t id = 0;
         // Start, query and stop run in this order on the id the start returns. Their replies come
         // from the input in that same order.
         c->start_repeat_msg(setup, id);
         bool running = false;
         c->query_repeat_msg(id, running);
         c->stop_repeat_msg(id);
     }},
    {iso_kind,
     [](ScriptedDevice&, cPassThruChannel* c, const Arguments& a) {
         // The kind is fixed at ISO 15765, so this cast matches the channel `channel_of` built.
         auto& iso = dynamic_cast<cHSISO15765&>(*c);
         const PASSTHRU_MSG mask = message_of(ISO15765, {0xFF, 0xFF, 0xFF, 0xFF});
         const PASSTHRU_MSG pattern = message_of(ISO15765, {0, 0, 7, 0xE8});
         const PASSTHRU_MSG flow = message_of(ISO15765, {0, 0, 7, 0xE0});
         uint32_t id = 0;
         iso.start_flow_control_filter(id, flow, mask, pattern);
         // Bit 0 of `a` adds a statistics read into a scratch buffer of `can_stats_size` bytes.
         if (a.a & 1)
             static_cast<cPassThruChannelISO&>(iso).read_can_stats(std::vector<uint8_t>(can_stats_size).data());
     }},
    {can_kind,
     [](ScriptedDevice&, cPassThruChannel* c, const Arguments&) {
         dynamic_cast<cHSCAN&>(*c).read_can_stats(std::vector<uint8_t>(can_stats_size).data());
     }},
    {kind_from_argument,
     [](ScriptedDevice&, cPassThruChannel* c, const Arguments&) {
         // Turns off the channel's own pins, then closes the channel on the device.
         c->pins_off(c->pins);
         c->close_device_channel();
     }},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InputReader in(data, size);
    // The first byte picks the command modulo the number of commands; the next four are the
    // arguments.
    const Command& command = commands[in.u8() % std::size(commands)];
    const Arguments arguments{in.u8(), in.u8(), in.u8(), in.u8()};
    // A fresh device for each input, so no queued reply or channel state carries over between
    // inputs.
    ScriptedDevice s;
    s.load_board(1);
    std::unique_ptr<cPassThruChannel> channel;
    // Only commands that name a kind get a channel. Its replies are queued and dropped inside
    // `channel_of`, before the input's replies go in.
    if (command.channel != no_channel)
        channel = channel_of(s, command.channel == kind_from_argument ? arguments.a : command.channel);
    // Restarts ids after setup, so input reply 0 matches the command's first transaction.
    s.restart_transaction_ids();
    // Each reply takes a flag byte, a u16 length and up to that many bytes; a short input gives a
    // short reply. With flag 2 on reply 0, the frame carries id 2 while the command's first
    // transaction waits for id 1.
    for (uint32_t index = 0; !in.empty(); ++index) {
        const uint8_t flags = in.u8();
        const Bytes bytes = in.take(in.u16());
        if (flags & 1)
            s.queue_raw(bytes);
        else
            s.queue_reply(index + ((flags & 2) ? 1 : 0), bytes);
    }
    // Only the library's error family is caught; any other exception leaves the function.
    try {
        command.run(s, channel.get(), arguments);
    } catch (const valdraErrorBase&) {
        // A refused or broken reply is the command's error; the fault would be anything else.
    }
    return 0;
}
