// The inbound dispatcher and the channels' receive paths behind it: frames of any length and content
// to two devices whose channels of every kind are open (ISO 15765 with its CAN half, CAN, ISO 9141,
// ISO 14230, J1850 VPW, echo-byte UART), each with a filter that lets frames through, loopback on.
//
// Input: one byte of connect-flag choices, then records: a byte choosing the source address (low
// three bits) and the frame's kind (the rest), a u16 length, a transaction id byte, a min_tID byte
// and the frame's bytes after its 12-byte header (for the raw kind, the whole frame).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "passthru/channels/can_channel.h"
#include "passthru/channels/kline_channel.h"
#include "passthru/channels/mixed_can.h"
#include "passthru/channels/uart_echo_byte_channel.h"
#include "passthru/channels/vpw_channel.h"
#include "passthru/common/errors.h"
#include "passthru/device/dispatcher.h"
#include "passthru/protocol/wire_protocol.h"
#include "scripted_device.h"
#include "tests/support/can_messages.h"

namespace {

using fuzz::Bytes;
using fuzz::InputReader;
using fuzz::ScriptedDevice;
using fuzz::message_of;

constexpr cValdraAddress iso_address{1, 6};
constexpr cValdraAddress can_half_address{1, 5};
constexpr cValdraAddress iso9141_address{1, 3};
constexpr cValdraAddress iso14230_address{1, 4};
constexpr cValdraAddress vpw_address{1, 1};
constexpr cValdraAddress echo_byte_address{1, 13};
constexpr cValdraAddress nobody{2, 9};

PASSTHRU_MSG id_message(uint32_t protocol, uint32_t id, uint32_t tx_flags = 0)
{
    return vz::test::can_msg(protocol, id, {}, tx_flags);
}

// Runs a channel operation with every transaction answered by success.
// Setting up must succeed: a failure is the target's own fault.
template <class F>
auto answered(ScriptedDevice& d, F&& f)
{
    d.restart_transaction_ids();
    d.queue_successes(0, 16);
    struct Drop {
        ScriptedDevice& d;
        ~Drop() { d.drop_replies(); }
    } drop{d};
    try {
        return f();
    } catch (const valdraErrorBase& e) {
        std::fprintf(stderr, "setting up failed: %ls\n", e.frozen_text().c_str());
        std::abort();
    }
}

void pass_everything(ScriptedDevice& d, cPassThruChannelNormal& channel, uint32_t protocol, uint32_t tx_flags = 0)
{
    const PASSTHRU_MSG all = message_of(protocol, {0x00}, tx_flags);
    uint32_t id = 0;
    answered(d, [&] { channel.start_msg_filter(all, PASS_FILTER, all, id); });
}

// The channels of both devices, built for one input from its first byte.
struct Channels {
    explicit Channels(uint8_t choice)
    {
        main.load_board(1);
        second.load_board(1);
        const uint32_t kline_flags = ((choice & 1) ? ISO9141_NO_CHECKSUM : 0) | ((choice & 2) ? VZ_SNIFF_MODE : 0);
        const uint32_t can_flags = (choice & 4) ? CAN_ID_BOTH : ((choice & 8) ? CAN_29BIT_ID : 0);
        const uint32_t serial_sniff = (choice & 16) ? VZ_SNIFF_MODE : 0;

        iso = answered(main, [&] {
            return std::make_unique<cHSISO15765>(&main.device, 1, can_flags, 500000, iso_address, cPinPair{6, 14});
        });
        iso9141 = answered(main, [&] {
            return std::make_unique<cISO9141>(&main.device, 2, ISO9141, kline_flags, 10400, iso9141_address,
                                              cPinPair{7, 15});
        });
        iso14230 = answered(main, [&] {
            return std::make_unique<cISO14230>(&main.device, 3, ISO14230, kline_flags, 10400, iso14230_address,
                                               cPinPair{7, 15});
        });
        vpw = answered(main, [&] {
            return std::make_unique<cJ1850VPW>(&main.device, 4, J1850VPW, serial_sniff, 10400, vpw_address,
                                               cPinPair{2, 0});
        });
        echo_byte = answered(main, [&] {
            return std::make_unique<cUartEchoByte>(&main.device, 5, UART_ECHO_BYTE_PS, 0, 10400);
        });
        can = answered(second, [&] {
            return std::make_unique<cHSCAN>(&second.device, 6, CAN, can_flags, 500000, can_half_address,
                                            cPinPair{6, 14});
        });
        iso->register_address();
        iso9141->register_address();
        iso14230->register_address();
        vpw->register_address();
        can->register_address();
        // The echo-byte channel takes no pins and so no address of its own; it is entered at its
        // resource's as a device channel there would be.
        {
            LockGuard guard(main.device.channels);
            main.device.channels.emplace(echo_byte_address, echo_byte.get());
        }

        const uint32_t id_flags = (choice & 8) ? CAN_29BIT_ID : 0;
        const uint32_t pattern = (choice & 8) ? 0x18DAF110 : 0x7E8;
        const uint32_t flow = (choice & 8) ? 0x18DA10F1 : 0x7E0;
        const PASSTHRU_MSG mask = id_message(ISO15765, 0xFFFFFFFF, id_flags);
        const PASSTHRU_MSG iso_pattern = id_message(ISO15765, pattern, id_flags);
        const PASSTHRU_MSG iso_flow = id_message(ISO15765, flow, id_flags);
        uint32_t filter_id = 0;
        answered(main, [&] { iso->start_flow_control_filter(filter_id, iso_flow, mask, iso_pattern); });
        answered(main, [&] { iso->set_config(SCONFIG{CAN_MIXED_FORMAT, mixed_format_on}); });
        const PASSTHRU_MSG can_mask = id_message(CAN, 0, id_flags);
        answered(main, [&] { iso->start_msg_filter(can_mask, PASS_FILTER, can_mask, filter_id); });
        pass_everything(second, *can, CAN, id_flags);
        pass_everything(main, *iso9141, ISO9141);
        pass_everything(main, *iso14230, ISO14230);
        pass_everything(main, *vpw, J1850VPW);
        for (cPassThruChannel* c : all())
            c->loopback = 1;
    }
    ~Channels()
    {
        {
            LockGuard guard(main.device.channels);
            main.device.channels.erase(echo_byte_address);
        }
        for (cPassThruChannel* c : all())
            if (c != echo_byte.get())
                c->unregister_address();
    }
    std::vector<cPassThruChannel*> all() const
    {
        return {iso.get(), iso9141.get(), iso14230.get(), vpw.get(), echo_byte.get(), can.get()};
    }

    ScriptedDevice main;
    ScriptedDevice second;
    std::unique_ptr<cHSISO15765> iso;
    std::unique_ptr<cISO9141> iso9141;
    std::unique_ptr<cISO14230> iso14230;
    std::unique_ptr<cJ1850VPW> vpw;
    std::unique_ptr<cUartEchoByte> echo_byte;
    std::unique_ptr<cHSCAN> can;
};

constexpr uint16_t frame_kinds[] = {
    wire::cInboundData,
    wire::cIndication,
    wire::cOutboundData | wire::reply_bit,
    wire::cTableAddEntry | wire::reply_bit,
    wire::cIoctl | wire::reply_bit,
    wire::cRespGeneral,
    wire::cGetValue | wire::reply_bit,
    wire::cInboundData,
    wire::cIndication,
    wire::cInboundData,
    wire::cIndication,
    wire::cInboundData,
    wire::cTableAddEntry | wire::reply_bit,
    wire::cIoctl | wire::reply_bit,
    0x7777,
};
constexpr uint8_t raw_kind = 15;

// A transaction waiting for the reply of `tid`: a periodic or repeat addition or a receive-queue clear.
void expect_pending(cPassThruDevice& device, uint16_t tid, uint8_t choice, cPendingRequest& request,
                    const PASSTHRU_MSG& periodic, const REPEAT_MSG_SETUP& repeat)
{
    request.kind = static_cast<PendingKind>(choice % 3);
    request.id = choice;
    request.message = &periodic;
    request.repeat = &repeat;
    device.pending_begin(tid, request);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InputReader in(data, size);
    // Building the channels costs their receive queues (16 MB each) every time: they are built once
    // per connect-flag choice and kept, their queues emptied after each input. What a channel keeps
    // between frames (a reassembly under way) may thus carry over from one input to the next.
    static std::unique_ptr<Channels> kept[32];
    std::unique_ptr<Channels>& slot = kept[in.u8() % 32];
    if (!slot)
        slot = std::make_unique<Channels>(static_cast<uint8_t>(&slot - kept));
    Channels& channels = *slot;
    struct Empty {
        Channels& c;
        ~Empty()
        {
            // Each message is read as an application reads it; none may claim more data than it has.
            static PASSTHRU_MSG messages[8];
            for (cPassThruChannel* channel : c.all()) {
                while (const uint32_t n = channel->messageBuf.data_obtain(messages, 8, 0)) {
                    for (uint32_t i = 0; i < n; ++i)
                        if (messages[i].DataSize > PASSTHRU_MSG_DATA_SIZE || messages[i].ProtocolID == 0)
                            std::abort();
                }
                channel->loopbackBuf.clear();
            }
            c.main.drop_replies();
            c.second.drop_replies();
        }
    } empty_queues{channels};
    cPassThruDevice* const devices[] = {&channels.main.device, &channels.second.device};
    const cValdraAddress sources[] = {iso_address,       can_half_address, iso9141_address, iso14230_address,
                                      vpw_address,       echo_byte_address, can_half_address, nobody};
    const PASSTHRU_MSG periodic = id_message(ISO15765, 0x7E0);
    REPEAT_MSG_SETUP repeat{};
    repeat.TimeInterval = 100;

    while (!in.empty()) {
        const uint8_t choice = in.u8();
        const uint8_t source = choice & 7;
        const uint8_t kind = choice >> 4;
        // The plain CAN channel is the second device's; every other address is the first's.
        cPassThruDevice& device = *devices[source == 6 ? 1 : 0];
        const uint16_t length = in.u16();
        const uint8_t tid = in.u8();
        const uint8_t min_tid = in.u8();
        Bytes frame;
        if (kind == raw_kind) {
            frame = in.take(length);
        } else {
            frame.assign(wire::header_size, 0);
            wire::cWireHeader header;
            header.destination = wire::pc_address;
            header.source = sources[source];
            header.command = frame_kinds[kind];
            header.maj_tid = tid;
            header.min_tid = min_tid;
            header.write(frame.data());
            const Bytes rest = in.take(length);
            frame.insert(frame.end(), rest.begin(), rest.end());
        }
        const bool pending = (choice & 8) != 0 && tid != 0;
        cPendingRequest request;
        if (pending)
            expect_pending(device, tid, min_tid, request, periodic, repeat);
        try {
            dispatch_inbound_frame(frame.data(), static_cast<uint32_t>(frame.size()), device);
        } catch (const valdraErrorBase&) {
            // On the reader thread the error ends the link; the frame is the device's fault.
        }
        if (pending)
            device.pending_end(tid);
    }
    return 0;
}
