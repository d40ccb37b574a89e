// The ISO 15765 channels: reassembly of received frames, the flow-control filter checks, the
// configuration routed between the two halves, CAN_MIXED_FORMAT, the pin configuration of
// ISO15765_PS and the indications of the ISO 15765 transport.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "passthru/channels/mixed_can.h"
#include "passthru/common/errors.h"
#include "passthru/device/device.h"
#include "passthru/device/device_commands.h"
#include "passthru/protocol/can_id.h"
#include "passthru/protocol/inbound_data.h"
#include "sim/sim_vehicle.h"
#include "sim/vehicle_network.h"
#include "support/can_messages.h"
#include "support/caught_error.h"
#include "support/device_on_sim.h"
#include "support/channel_addresses.h"

using namespace device_test;

namespace {

// The ISO channel that connected() opens uses iso_address. Configuring J1962 pins on a
// pin-selectable channel also opens companion_address, and the tests check both in the device
// model.
constexpr cValdraAddress iso_address{1, 6};
constexpr cValdraAddress companion_address{1, 5};
using vz::test::can_pins;

using Outcome = vz::test::Caught;
// Runs a callable and returns the code and text it raised; it returns an empty Outcome when
// nothing was raised, which is what the success checks compare against.
constexpr auto& outcome_of = vz::test::caught;

// The order of the trailing arguments differs from can_msg: tx_flags comes before the extra bytes,
// so calls can leave out the bytes.
PASSTHRU_MSG id_msg(uint32_t protocol, uint32_t id, uint32_t tx_flags = 0, std::vector<uint8_t> more = {})
{
    return vz::test::can_msg(protocol, id, more, tx_flags);
}

// An inbound data body: status, time stamp, count, the declared data length, then identifier and bytes.
std::vector<uint8_t> body(uint32_t id, std::vector<uint8_t> can_bytes, std::optional<uint16_t> declared = {})
{
    // Starts with the head and an identifier slot, both zeroed; the CAN bytes are appended after
    // the identifier.
    std::vector<uint8_t> b(wire::inbound_head_size + wire::can_id_size, 0);
    // By default the declared length covers the identifier and the bytes actually appended.
    // Passing a larger `declared` makes the head claim bytes the vector does not hold, which the
    // tests use to check that the receive counts only what is there.
    const uint16_t length = declared.value_or(static_cast<uint16_t>(wire::can_id_size + can_bytes.size()));
    // The same length goes into both length arguments of the head; the status is 0 and the time
    // stamp is 1000.
    wire::inbound_head_write(b.data(), 0, 1000, length, length);
    wire::can_id_write(b.data() + wire::inbound_off_data, id);
    b.insert(b.end(), can_bytes.begin(), can_bytes.end());
    return b;
}

// Filter state for a 0x7E8 response with 0x7E0 flow control and an all-ones mask over five bytes.
// data_size is 4 for normal addressing and 5 for extended addressing, where the fifth byte 0xF1 is
// the pattern's address byte that the extended case expects back.
cFlowControlFilter filter_7e8(bool extended = false)
{
    cFlowControlFilter f;
    f.filter_id = 1;
    f.hdev = 9;
    f.data_size = extended ? 5 : 4;
    const uint8_t pattern[5] = {0, 0, 0x07, 0xE8, 0xF1};
    const uint8_t flow[5] = {0, 0, 0x07, 0xE0, 0x10};
    std::memcpy(f.pattern, pattern, 5);
    std::memcpy(f.flow, flow, 5);
    std::memset(f.mask, 0xFF, 5);
    f.receive.extended = extended ? 1 : 0;
    return f;
}

// What the application gets: RxStatus and the data.
struct Delivered {
    // Holds only the RxStatus and the data, so a case can list its expected messages without
    // building PASSTHRU_MSG values; the defaulted == compares them field by field.
    uint32_t rx_status;
    std::vector<uint8_t> data;
    friend bool operator==(const Delivered&, const Delivered&) = default;
};

// Lets gtest print a Delivered in failure messages: the RxStatus in hex, the size, then at most
// the first 12 bytes in hex.
std::ostream& operator<<(std::ostream& out, const Delivered& d)
{
    out << "{rx " << std::hex << d.rx_status << ", " << std::dec << d.data.size() << " bytes:";
    for (size_t i = 0; i < d.data.size() && i < 12; ++i)
        out << ' ' << std::hex << static_cast<unsigned>(d.data[i]) << std::dec;
    return out << '}';
}

// Feeds the frames in order to isotp_receive_frame with one filter and one output object. It
// collects a Delivered each time the output reports ready, so a first-frame notice and the
// completed message show up as two entries.
std::vector<Delivered> feed(cFlowControlFilter& filter, const std::vector<std::vector<uint8_t>>& frames)
{
    std::vector<Delivered> out;
    auto result = std::make_unique<cIsoTpOutput>();
    for (const auto& frame : frames) {
        isotp_receive_frame(filter, ISO15765, frame.data(), static_cast<uint32_t>(frame.size()), *result);
        if (result->ready) {
            EXPECT_EQ(result->message.ProtocolID, static_cast<uint32_t>(ISO15765));
            const PASSTHRU_MSG& m = result->message;
            // The first-frame notice carries no data to point past; a whole message's index is its end.
            EXPECT_EQ(m.ExtraDataIndex, (m.RxStatus & START_OF_MESSAGE) != 0 ? 0u : m.DataSize);
            out.push_back({m.RxStatus, std::vector<uint8_t>(m.Data, m.Data + m.DataSize)});
        }
    }
    return out;
}

// Builds the data the application should get: the four identifier bytes 00 00 07 E8, then the 0xF1
// address byte when extended, then the payload.
std::vector<uint8_t> with_id(std::vector<uint8_t> payload, bool extended = false)
{
    std::vector<uint8_t> out{0, 0, 0x07, 0xE8};
    if (extended)
        out.push_back(0xF1);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Returns n bytes counting up from `from`; the cast wraps them past 255.
std::vector<uint8_t> counting(size_t n, uint8_t from = 0)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < n; ++i)
        out.push_back(static_cast<uint8_t>(from + i));
    return out;
}

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(IsoTpReceive, FramesBecomeMessagesOrResetTheReceive)
{
    constexpr uint32_t som = START_OF_MESSAGE;
    constexpr uint32_t pad_error = ISO15765_PADDING_ERROR;
    // A first frame of 20 bytes: 6 in it, 7 and 7 in two consecutive frames.
    const auto ff20 = body(0x7E8, cat({0x10, 20}, counting(6)));
    const auto cf1 = body(0x7E8, cat({0x21}, counting(7, 6)));
    const auto cf2 = body(0x7E8, cat({0x22}, counting(7, 13)));
    // cf3 has sequence 3 but repeats cf2's bytes; it appears only in cases where the receive must
    // already have stopped.
    const auto cf3 = body(0x7E8, cat({0x23}, counting(7, 13)));
    // A single frame of length 3 padded to eight bytes with 0xAA. The message delivers only the
    // three data bytes after the identifier.
    const auto sf = body(0x7E8, {0x03, 0x41, 0x00, 0xBE, 0xAA, 0xAA, 0xAA, 0xAA});
    const Delivered sf_message{0, with_id({0x41, 0x00, 0xBE})};
    // The START_OF_MESSAGE notice a first frame produces, with the identifier alone as its data.
    const Delivered first_notice{som, with_id({})};
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> frames;
        std::vector<Delivered> expected;
        bool extended = false;
    };
    // Each case runs on a fresh filter with 0x7E8 as the pattern; `expected` lists every entry
    // feed collects, notices included, and an empty list means the frames produce nothing.
    std::vector<Case> cases = {
        {"single frame, padded", {sf}, {sf_message}},
        {"single frame without its padding", {body(0x7E8, {0x03, 0x41, 0x00, 0xBE})},
         {{pad_error, with_id({0x41, 0x00, 0xBE})}}},
        {"SF_DL 0 delivers the identifier only", {body(0x7E8, {0x00, 1, 2, 3, 4, 5, 6, 7})}, {{0, with_id({})}}},
        {"SF_DL 8 is dropped", {body(0x7E8, {0x08, 1, 2, 3, 4, 5, 6, 7})}, {}},
        {"SF_DL beyond the bytes carried is dropped", {body(0x7E8, {0x07, 1, 2})}, {}},
        {"a declared length beyond the body counts only what is there",
         {body(0x7E8, {0x07, 1, 2}, /*declared=*/12)}, {}},
        {"first and consecutive frames", {ff20, cf1, cf2}, {first_notice, {0, with_id(counting(20))}}},
        {"the last frame short of its padding",
         {body(0x7E8, cat({0x10, 18}, counting(6))), cf1, body(0x7E8, cat({0x22}, counting(5, 13)))},
         {first_notice, {pad_error, with_id(counting(18))}}},
        {"a short first frame's padding error stays when the last frame is full",
         {body(0x7E8, cat({0x10, 19}, counting(5))), body(0x7E8, cat({0x21}, counting(7, 5))),
          body(0x7E8, cat({0x22}, counting(7, 12)))},
         {first_notice, {pad_error, with_id(counting(19))}}},
        // A frame longer than a CAN frame is not full either.
        {"a first frame gives no more than FF_DL bytes",
         {body(0x7E8, cat({0x10, 8}, counting(14))), body(0x7E8, cat({0x21}, counting(7, 40)))},
         {first_notice, {pad_error, with_id(counting(8))}}},
        {"FF_DL 7 is no first frame", {body(0x7E8, cat({0x10, 7}, counting(6)))}, {}},
        {"a consecutive frame longer than what is left is cut",
         {body(0x7E8, cat({0x10, 10}, counting(6))), body(0x7E8, cat({0x21}, counting(7, 6)))},
         {first_notice, {0, with_id(counting(10))}}},
        {"a wrong sequence number kills the receive", {ff20, cf1, cf3, cf2}, {first_notice}},
        {"a consecutive frame without a first frame is ignored", {cf1, sf}, {sf_message}},
        {"a short consecutive frame kills the receive", {ff20, body(0x7E8, {0x21}), cf1, cf2}, {first_notice}},
        {"a new first frame restarts the receive",
         {ff20, cf1, body(0x7E8, cat({0x10, 8}, counting(6))), body(0x7E8, cat({0x21}, counting(7, 6)))},
         {first_notice, first_notice, {0, with_id(counting(8))}}},
        {"a single frame interrupts the receive", {ff20, cf1, sf, cf2}, {first_notice, sf_message}},
        {"after the interrupting single frame the rest of the transfer is ignored",
         {ff20, cf1, sf, cf2, cf3, body(0x7E8, cat({0x24}, counting(7, 20)))}, {first_notice, sf_message}},
        {"extended addressing delivers the pattern's address byte",
         {body(0x7E8, {0x55, 0x02, 0x7E, 0x00, 0, 0, 0, 0})},
         {{ISO15765_ADDR_TYPE, with_id({0x7E, 0x00}, /*extended=*/true)}},
         /*extended=*/true},
    };
    // Sequence numbers wrap from 15 to 0: 6 + 16 * 7 bytes.
    std::vector<std::vector<uint8_t>> wrap{body(0x7E8, cat({0x10, 118}, counting(6)))};
    // Sixteen consecutive frames with sequence numbers 1 to 15 and then 0: 6 + 16 × 7 = 118 bytes,
    // the FF_DL the first frame declares.
    for (int i = 0; i < 16; ++i)
        wrap.push_back(body(0x7E8, cat({static_cast<uint8_t>(0x20 | ((i + 1) & 0x0F))}, counting(7, 6 + 7 * i))));
    cases.push_back({"sequence numbers wrap", wrap, {first_notice, {0, with_id(counting(118))}}});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new filter for each case keeps an unfinished receive of one case from affecting the
        // next.
        auto filter = std::make_unique<cFlowControlFilter>(filter_7e8(c.extended));
        EXPECT_EQ(feed(*filter, c.frames), c.expected);
    }
}

TEST(IsoTpReceive, NothingIsWrittenPastTheBuffer)
{
    // The first frame's PCI 0x1F 0xFF declares 0xFFF = 4095 bytes. The 600 consecutive frames
    // carry 4200 more than that, so the receive must stop at the declared length.
    auto filter = std::make_unique<cFlowControlFilter>(filter_7e8());
    std::vector<std::vector<uint8_t>> frames{body(0x7E8, cat({0x1F, 0xFF}, counting(6)))};
    for (int i = 0; i < 600; ++i)
        frames.push_back(body(0x7E8, cat({static_cast<uint8_t>(0x20 | ((i + 1) & 0x0F))}, counting(7))));
    const auto got = feed(*filter, frames);
    // Two entries: the first-frame notice and the message of 4 identifier bytes plus 4095 data
    // bytes.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].data.size(), 4u + 4095u);
}

class IsoChannel : public DeviceOnSim {
public:
    // Opens the device in the model and loads the resources, then clears the requests this sent so
    // each test counts only its own.
    void SetUp() override
    {
        DeviceOnSim::SetUp();
        model().set_device_open(true);
        load_resources(*device);
        take_requests();
    }
    void TearDown() override
    {
        // Only connected() sets `fixed`. Its address is unregistered before the channel is
        // destroyed.
        if (fixed) {
            fixed->unregister_address();
            fixed.reset();
        }
        DeviceOnSim::TearDown();
    }

    std::unique_ptr<cHSISO15765> pin_selectable(uint32_t flags = 0)
    {
        // Channel id 7 with no address and no pins, so validation and refused parameters on it
        // send nothing to the device.
        return std::make_unique<cHSISO15765>(device.get(), 7, flags, 500000);
    }
    // An ISO15765 channel on pins 6 and 14 whose device channel is open and registered.
    cHSISO15765& connected(uint32_t flags = 0)
    {
        // Channel id 3 opened with iso_address on can_pins and registered. The requests it sent
        // are taken, so count_commands and the later request checks see only what the test itself
        // causes.
        fixed = std::make_unique<cHSISO15765>(device.get(), 3, flags, 500000, iso_address, can_pins);
        fixed->register_address();
        take_requests();
        return *fixed;
    }
    // Runs the same validate-then-start sequence an application call would, using 11-bit ISO15765
    // messages and an all-ones mask. start_flow_control_filter takes the flow message before the
    // mask and the pattern. Returns the new filter id.
    uint32_t flow_filter(cMixedCAN& channel, uint32_t pattern_id = 0x7E8, uint32_t flow_id = 0x7E0)
    {
        const PASSTHRU_MSG mask = id_msg(ISO15765, 0xFFFFFFFF);
        const PASSTHRU_MSG pattern = id_msg(ISO15765, pattern_id);
        const PASSTHRU_MSG flow = id_msg(ISO15765, flow_id);
        channel.validate_flow_control_filter(mask, pattern, flow);
        uint32_t id = 0;
        channel.start_flow_control_filter(id, flow, mask, pattern);
        return id;
    }
    // Drains the receive queue until `at_least` messages are taken or eventually gives up, and
    // returns whatever it got; the caller checks the size. With 0 the condition holds at once, so
    // it returns only what is already queued.
    std::vector<PASSTHRU_MSG> received(cPassThruChannel& channel, size_t at_least)
    {
        std::vector<PASSTHRU_MSG> out;
        eventually([&] {
            PASSTHRU_MSG m;
            while (channel.messageBuf.data_obtain(&m, 1, 0) == 1)
                out.push_back(m);
            return out.size() >= at_least;
        });
        return out;
    }
    // The simulated vehicle transmits the frame on the CAN bus on pins 6 and 14; its length is the
    // number of bytes given.
    void put_on_bus(uint32_t id, std::vector<uint8_t> bytes)
    {
        vz::sim::CanFrame frame;
        frame.id = id;
        for (uint8_t b : bytes)
            frame.data[frame.length++] = b;
        firmware->vehicle().transmit(vz::sim::can6_14, frame);
    }
    // Consumes the requests recorded so far, so a second call counts only commands sent after the
    // first.
    size_t count_commands(uint16_t command)
    {
        size_t n = 0;
        for (const Frame& f : take_requests())
            n += command_of(f) == command ? 1 : 0;
        return n;
    }

    std::unique_ptr<cHSISO15765> fixed;
};

// Validation is checked on a pin-selectable channel. The flags are the channel's open flags, so
// the same messages can pass on one channel and fail on another.
TEST_F(IsoChannel, FlowControlFilterChecks)
{
    const PASSTHRU_MSG mask = id_msg(ISO15765_PS, 0xFFFFFFFF);
    const PASSTHRU_MSG p7e8 = id_msg(ISO15765_PS, 0x7E8);
    const PASSTHRU_MSG f7e0 = id_msg(ISO15765_PS, 0x7E0);
    // Extended addressing adds a fifth byte and ISO15765_ADDR_TYPE to all three messages.
    const PASSTHRU_MSG ext_mask = id_msg(ISO15765_PS, 0xFFFFFFFF, ISO15765_ADDR_TYPE, {0xFF});
    const PASSTHRU_MSG ext_pattern = id_msg(ISO15765_PS, 0x7E8, ISO15765_ADDR_TYPE, {0xF1});
    const PASSTHRU_MSG ext_flow = id_msg(ISO15765_PS, 0x7E0, ISO15765_ADDR_TYPE, {0x10});
    const PASSTHRU_MSG wide_mask = id_msg(ISO15765_PS, 0xFFFFFFFF, CAN_29BIT_ID);
    const PASSTHRU_MSG wide_pattern = id_msg(ISO15765_PS, 0x18DAF110, CAN_29BIT_ID);
    const PASSTHRU_MSG wide_flow = id_msg(ISO15765_PS, 0x18DA10F1, CAN_29BIT_ID);
    struct Case {
        const char* name;
        uint32_t flags;
        PASSTHRU_MSG mask, pattern, flow;
        Outcome expected;
    };
    // With CAN_ID_BOTH the channel accepts either identifier width, so the "flow flags beyond
    // padding" row fails on the flags differing, not on width. The padding row shows that
    // ISO15765_FRAME_PAD is the one flag the flow message may differ in.
    const Case cases[] = {
        {"11-bit 7E8/7E0", 0, mask, p7e8, f7e0, {}},
        {"padding differs only", 0, mask, p7e8, id_msg(ISO15765_PS, 0x7E0, ISO15765_FRAME_PAD), {}},
        {"extended addressing", 0, ext_mask, ext_pattern, ext_flow, {}},
        {"the pattern of another protocol", 0, mask, id_msg(CAN, 0x7E8), f7e0,
         {ERR_MSG_PROTOCOL_ID, "ProtocolID must equal 32773:ISO15765_PS (was 5:CAN)"}},
        {"pattern and flow sizes", 0, mask, p7e8, id_msg(ISO15765_PS, 0x7E0, 0, {1}),
         {ERR_INVALID_MSG, "pPatternMsg->DataSize (4) and pFlowControlMsg->DataSize (5) must be equal"}},
        {"mask and pattern sizes", 0, id_msg(ISO15765_PS, 0xFFFFFFFF, 0, {0xFF}), p7e8, f7e0,
         {ERR_INVALID_MSG, "pMaskMsg->DataSize (5) and pPatternMsg->DataSize (4) must be equal"}},
        {"mask and pattern flags", 0, mask, id_msg(ISO15765_PS, 0x7E8, ISO15765_FRAME_PAD), f7e0,
         {ERR_INVALID_MSG, "pMaskMsg->TxFlags and pPatternMsg->TxFlags must be equal"}},
        {"flow flags beyond padding", CAN_ID_BOTH, mask, p7e8, id_msg(ISO15765_PS, 0x7E0, CAN_29BIT_ID),
         {ERR_INVALID_MSG, "pMsg->TxFlags must be equal (except padding) for all 3 pointers"}},
        {"five bytes without extended addressing", 0, id_msg(ISO15765_PS, 0xFFFFFFFF, 0, {0xFF}),
         id_msg(ISO15765_PS, 0x7E8, 0, {1}), id_msg(ISO15765_PS, 0x7E0, 0, {1}),
         {ERR_INVALID_MSG, "With ISO15765_ADDR_TYPE unset, DataSize (5) must be 4"}},
        {"four bytes with extended addressing", 0, id_msg(ISO15765_PS, 0xFFFFFFFF, ISO15765_ADDR_TYPE),
         id_msg(ISO15765_PS, 0x7E8, ISO15765_ADDR_TYPE), id_msg(ISO15765_PS, 0x7E0, ISO15765_ADDR_TYPE),
         {ERR_INVALID_MSG, "With ISO15765_ADDR_TYPE set, DataSize (4) must be 5"}},
        {"29-bit on an 11-bit channel", 0, wide_mask, wide_pattern, wide_flow,
         {ERR_INVALID_MSG, "Channel opened for 11-bit-only, cannot establish a 29-bit filter"}},
        {"11-bit on a 29-bit channel", CAN_29BIT_ID, mask, p7e8, f7e0,
         {ERR_INVALID_MSG, "Channel opened for 29-bit-only, cannot establish an 11-bit filter"}},
        {"29-bit on a 29-bit channel", CAN_29BIT_ID, wide_mask, wide_pattern, wide_flow, {}},
        {"pattern beyond 11 bits", 0, mask, id_msg(ISO15765_PS, 0x800), f7e0,
         {ERR_INVALID_MSG, "Data[0:3] must be 0x00000000-0x000007FF for an 11-bit CAN filter"}},
        {"flow beyond 29 bits", CAN_ID_BOTH, wide_mask, wide_pattern, id_msg(ISO15765_PS, 0x20000000, CAN_29BIT_ID),
         {ERR_INVALID_MSG, "Data[0:3] must be 0x00000000-0x1FFFFFFF for a 29-bit CAN filter"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto channel = pin_selectable(c.flags);
        EXPECT_EQ(outcome_of([&] { channel->validate_flow_control_filter(c.mask, c.pattern, c.flow); }), c.expected);
    }
    // None of the checks, passing or failing, sent a request.
    EXPECT_TRUE(take_requests().empty());
}

TEST_F(IsoChannel, FiltersOnTheSameIdentifiersAreNotUnique)
{
    // Only the pattern and flow identifiers are given to flow_filter below; everything else stays
    // the same for each call.
    cHSISO15765& channel = connected();
    flow_filter(channel);
    const Outcome not_unique{ERR_NOT_UNIQUE, "There's already a filter with that identifier"};
    // The same pattern and flow again is refused.
    EXPECT_EQ(outcome_of([&] { flow_filter(channel); }), not_unique);
    // A flow identifier that is another filter's pattern.
    EXPECT_EQ(outcome_of([&] { flow_filter(channel, 0x7E9, 0x7E8); }), not_unique);
    // A pattern or a flow identifier that is another filter's flow identifier.
    EXPECT_EQ(outcome_of([&] { flow_filter(channel, 0x7E0, 0x7EA); }), not_unique);
    EXPECT_EQ(outcome_of([&] { flow_filter(channel, 0x7EA, 0x7E0); }), not_unique);
    // 0x7E9 and 0x7E1 clash with no identifier in use, so this second filter is taken and the
    // count becomes 2.
    EXPECT_EQ(outcome_of([&] { flow_filter(channel, 0x7E9, 0x7E1); }), Outcome{});
    EXPECT_EQ(channel.flow_filter_count(), 2u);

    // With extended addressing the address byte counts too: one identifier serves several addresses.
    const auto extended = [&](uint32_t pattern_id, uint8_t pattern_address, uint32_t flow_id, uint8_t flow_address) {
        return outcome_of([&] {
            PASSTHRU_MSG mask = id_msg(ISO15765, 0xFFFFFFFF);
            PASSTHRU_MSG pattern = id_msg(ISO15765, pattern_id);
            PASSTHRU_MSG flow = id_msg(ISO15765, flow_id);
            mask.Data[4] = 0xFF;
            pattern.Data[4] = pattern_address;
            flow.Data[4] = flow_address;
            for (PASSTHRU_MSG* m : {&mask, &pattern, &flow}) {
                m->DataSize = 5;
                m->TxFlags = ISO15765_ADDR_TYPE;
            }
            channel.validate_flow_control_filter(mask, pattern, flow);
            uint32_t id = 0;
            channel.start_flow_control_filter(id, flow, mask, pattern);
        });
    };
    // The first filter of the extended set. The next lines reuse its pattern 0x6E8 with address
    // 0xF1 and its flow 0x6E0 with address 0x10.
    EXPECT_EQ(extended(0x6E8, 0xF1, 0x6E0, 0x10), Outcome{});
    EXPECT_EQ(extended(0x6E8, 0xF1, 0x6E1, 0x11), not_unique) << "the same identifier and address";
    EXPECT_EQ(extended(0x6E2, 0x12, 0x6E0, 0x10), not_unique) << "the same flow identifier and address";
    // Reusing both identifiers with the new addresses 0xF2 and 0x11 is accepted, bringing the
    // count to 4.
    EXPECT_EQ(extended(0x6E8, 0xF2, 0x6E0, 0x11), Outcome{}) << "the same identifiers, other addresses";
    EXPECT_EQ(channel.flow_filter_count(), 4u);
}

TEST_F(IsoChannel, SegmentedWritesNeedAFilterThatSendsThem)
{
    cHSISO15765& channel = connected();
    // Four identifier bytes plus 7 data bytes fit one single frame. With 8 data bytes the message
    // needs segmenting, which is refused until a filter whose flow identifier is 0x7E0 exists.
    const PASSTHRU_MSG eleven = id_msg(ISO15765, 0x7E0, 0, counting(7));
    const PASSTHRU_MSG twelve = id_msg(ISO15765, 0x7E0, 0, counting(8));
    const Outcome no_flow{ERR_NO_FLOW_CONTROL, "Cannot send segmented message, no matching Flow Control Filter"};
    EXPECT_EQ(outcome_of([&] { channel.valdra_validate_pmsg_for_write(eleven); }), Outcome{});
    EXPECT_EQ(outcome_of([&] { channel.valdra_validate_pmsg_for_write(twelve); }), no_flow);
    flow_filter(channel);
    EXPECT_EQ(outcome_of([&] { channel.valdra_validate_pmsg_for_write(twelve); }), Outcome{});
    // With CAN_MIXED_FORMAT not set, a raw CAN message is refused.
    EXPECT_EQ(outcome_of([&] { channel.valdra_validate_pmsg_for_write(id_msg(CAN, 0x7E0)); }),
              (Outcome{ERR_MSG_PROTOCOL_ID, "ProtocolID must equal 6:ISO15765"}));
}

TEST_F(IsoChannel, ParametersFallThroughOnlyPastTheLibrarysOwnRefusals)
{
    cHSISO15765& channel = connected();
    const auto set = [&](uint32_t parameter, uint32_t value) {
        return outcome_of([&] {
            const SCONFIG config{parameter, value};
            channel.set_config(config);
        });
    };
    // 0xF5 is taken for ISO15765_STMIN here, and 0xFFFF for BS_TX.
    EXPECT_EQ(set(ISO15765_STMIN, 0xF5), Outcome{});
    EXPECT_EQ(set(BS_TX, 0xFFFF), Outcome{});
    EXPECT_EQ(set(ISO15765_PAD_VALUE, 0x55), Outcome{});
    // The pad value is kept on the channel and is also recorded by the device model at the ISO
    // address.
    EXPECT_EQ(channel.pad_value.load(), 0x55);
    EXPECT_EQ(model().channel(iso_address)->values.at(34), 0x55u);
    take_requests();
    // An ISO value out of range that the CAN half does not know ends as an unknown parameter.
    EXPECT_EQ(set(ISO15765_BS, 300), (Outcome{ERR_NOT_SUPPORTED, "Invalid parameter 30:ISO15765_BS"}));
    EXPECT_EQ(set(ISO15765_STMIN, 200).code, static_cast<uint32_t>(ERR_NOT_SUPPORTED));
    // Neither out-of-range value reached the device.
    EXPECT_EQ(count_commands(wire::cSetValue), 0u);
    // The device's refusal is passed on as it is, and the value is not sent a second time.
    script().next(wire::cSetValue, {.status = 7, .text = "refused"});
    const Outcome refused = set(ISO15765_BS, 8);
    EXPECT_EQ(refused.code, static_cast<uint32_t>(ERR_FAILED));
    EXPECT_NE(refused.text.find("refused"), std::string::npos) << refused.text;
    EXPECT_EQ(count_commands(wire::cSetValue), 1u);
    // DATA_RATE goes to the ISO address only.
    EXPECT_EQ(set(DATA_RATE, 250000), Outcome{});
    EXPECT_EQ(model().channel(iso_address)->values.at(4), 250000u);
    EXPECT_FALSE(model().channel(companion_address).has_value());
}

// Each ISO value is taken up to the end of its range; past it the parameter falls through to the CAN
// half, which does not know it, and nothing is sent.
TEST_F(IsoChannel, EachIsoParameterTakesItsRangeToItsEnds)
{
    cHSISO15765& channel = connected();
    struct Row {
        uint32_t parameter;
        uint32_t low;
        uint32_t high;
    };
    const Row rows[] = {{ISO15765_BS, 0, 255}, {BS_TX, 0, 255},     {STMIN_TX, 0, 255},  {ISO15765_WFT_MAX, 0, 255},
                        {N_BR_MIN, 0, 65535},  {ISO15765_PAD_VALUE, 0, 255}, {N_AS_MAX, 1, 65535}, {N_AR_MAX, 1, 65535},
                        {N_BS_MAX, 1, 65535},  {N_CR_MAX, 1, 65535}, {N_CS_MIN, 0, 65535}, {VZ_HALF_DUPLEX, 0, 1}};
    const auto set = [&](uint32_t parameter, uint32_t value) {
        return outcome_of([&] { channel.set_config(SCONFIG{parameter, value}); });
    };
    // Each row is set at both ends of its range, which must pass.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.parameter);
        EXPECT_EQ(set(row.parameter, row.low), Outcome{});
        EXPECT_EQ(set(row.parameter, row.high), Outcome{});
        // Drops the accepted writes so the count below covers only the out-of-range calls.
        take_requests();
        EXPECT_EQ(set(row.parameter, row.high + 1).code, static_cast<uint32_t>(ERR_NOT_SUPPORTED));
        // The value below the range is tried only when low is above 0, because low - 1 on 0 would
        // wrap to 0xFFFFFFFF.
        if (row.low > 0) {
            EXPECT_EQ(set(row.parameter, row.low - 1).code, static_cast<uint32_t>(ERR_NOT_SUPPORTED));
        }
        EXPECT_EQ(count_commands(wire::cSetValue), 0u);
    }
}

TEST_F(IsoChannel, StopsTryTheOtherHalfOnlyForUnknownIds)
{
    cHSISO15765& channel = connected();
    const uint32_t filter = flow_filter(channel);
    // An unknown filter id and an unknown periodic id each give their own error, with the id in
    // the text.
    EXPECT_EQ(outcome_of([&] { channel.stop_msg_filter(filter + 100); }),
              (Outcome{ERR_INVALID_FILTER_ID, "Invalid FilterID: " + std::to_string(filter + 100)}));
    EXPECT_EQ(outcome_of([&] { channel.stop_periodic_msg(77); }), (Outcome{ERR_INVALID_MSG_ID, "Invalid MsgID: 77"}));
    // The device refuses the table removal once. The filter must then stay, so the count is still
    // 1, and the retry removes it.
    script().next(wire::cTableRemoveEntry, {.status = 7, .text = "busy"});
    const Outcome refused = outcome_of([&] { channel.stop_msg_filter(filter); });
    EXPECT_EQ(refused.code, static_cast<uint32_t>(ERR_FAILED)) << refused;
    EXPECT_EQ(channel.flow_filter_count(), 1u);
    EXPECT_EQ(outcome_of([&] { channel.stop_msg_filter(filter); }), Outcome{});
    EXPECT_EQ(channel.flow_filter_count(), 0u);
}

TEST_F(IsoChannel, MixedFormatIsKeptOnlyOnceTheDeviceTookAllOfIt)
{
    cHSISO15765& channel = connected();
    // The device refuses the first attempt, so the channel must keep the off value rather than the
    // value it was asked for.
    script().next(wire::cSetValue, {.status = 7, .text = "refused"});
    const SCONFIG all{CAN_MIXED_FORMAT, mixed_format_all_frames};
    EXPECT_EQ(outcome_of([&] { channel.set_config(all); }).code, static_cast<uint32_t>(ERR_FAILED));
    EXPECT_EQ(channel.mixed_format_value(), mixed_format_off);
    // 3 is not an accepted value, so it is refused before anything is sent.
    const SCONFIG three{CAN_MIXED_FORMAT, 3};
    EXPECT_EQ(outcome_of([&] { channel.set_config(three); }).code, static_cast<uint32_t>(ERR_INVALID_IOCTL_VALUE));
    EXPECT_EQ(outcome_of([&] { channel.set_config(all); }), Outcome{});
    EXPECT_EQ(channel.mixed_format_value(), mixed_format_all_frames);
    // Once the device has taken the format, the model records 1 for it at the ISO address.
    EXPECT_EQ(model().channel(iso_address)->values.at(45), 1u);
}

TEST_F(IsoChannel, MixedFormatDecidesWhatReachesTheApplication)
{
    cHSISO15765& channel = connected();
    flow_filter(channel);
    // A single frame of two data bytes padded with 0xAA. The ISO message is the 4 identifier bytes
    // plus 7E 00, so 6 bytes.
    const std::vector<uint8_t> sf{0x02, 0x7E, 0x00, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};

    // Off: raw frames are lost, pass filters refused, CAN messages refused.
    put_on_bus(0x123, {1, 2});
    put_on_bus(0x7E8, sf);
    auto got = received(channel, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].ProtocolID, static_cast<uint32_t>(ISO15765));
    EXPECT_EQ(got[0].DataSize, 6u);
    const PASSTHRU_MSG pass_mask = id_msg(CAN, 0xFFFFFFFF);
    const PASSTHRU_MSG pass_123 = id_msg(CAN, 0x123);
    EXPECT_EQ(outcome_of([&] { channel.validate_msg_filter(pass_mask, pass_123); }),
              (Outcome{ERR_FAILED, "ISO15765 cannot establish Pass/Block filters"}));

    // On: the CAN half's filters pass raw frames; ISO frames stay ISO only.
    channel.set_config(SCONFIG{CAN_MIXED_FORMAT, mixed_format_on});
    channel.validate_msg_filter(pass_mask, pass_123);
    uint32_t pass_id = 0;
    channel.start_msg_filter(pass_mask, PASS_FILTER, pass_123, pass_id);
    // With mixed format on, a raw CAN write is accepted.
    EXPECT_EQ(outcome_of([&] { channel.valdra_validate_pmsg_for_write(id_msg(CAN, 0x123, 0, {1})); }), Outcome{});
    put_on_bus(0x123, {1, 2});
    put_on_bus(0x7E8, sf);
    got = received(channel, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].ProtocolID, static_cast<uint32_t>(CAN));
    // The raw frame 0x123 arrives as 4 identifier bytes plus its 2 data bytes. 0x7E8 still arrives
    // only as ISO, even with the format on.
    EXPECT_EQ(got[0].DataSize, 6u);
    EXPECT_EQ(got[1].ProtocolID, static_cast<uint32_t>(ISO15765));

    // All frames: an ISO frame arrives as ISO message and as raw CAN frame; the format change
    // removed the pass filter, the device forwards every frame itself.
    channel.set_config(SCONFIG{CAN_MIXED_FORMAT, mixed_format_all_frames});
    // Switching the format to all frames removed the pass filter set up above.
    EXPECT_EQ(channel.pass_filters.size(), 0u);
    put_on_bus(0x7E8, sf);
    put_on_bus(0x456, {3});
    got = received(channel, 3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].ProtocolID, static_cast<uint32_t>(ISO15765));
    EXPECT_EQ(got[1].ProtocolID, static_cast<uint32_t>(CAN));
    // The raw 0x7E8 frame is 4 identifier bytes plus all 8 frame bytes, padding included, so 12.
    // The 0x456 frame is 4 plus 1, so 5. The expected order is ISO message, raw 0x7E8, raw 0x456.
    EXPECT_EQ(got[1].DataSize, 12u);
    EXPECT_EQ(got[2].ProtocolID, static_cast<uint32_t>(CAN));
    EXPECT_EQ(got[2].DataSize, 5u);
}

// A CAN pass filter that covers the flow-control filter's response identifier: the device forwards
// each of its frames from the ISO resource and from the companion CAN resource. The ISO half
// reassembles only its own resource's frames, and each frame reaches the application once per form
// the format asks for.
TEST_F(IsoChannel, FramesForwardedByBothResourcesArriveOncePerForm)
{
    cHSISO15765& channel = connected();
    flow_filter(channel);
    const PASSTHRU_MSG pass_mask = id_msg(CAN, 0xFFFFFFFF);
    const auto pass = [&](uint32_t id) {
        uint32_t pass_id = 0;
        channel.start_msg_filter(pass_mask, PASS_FILTER, id_msg(CAN, id), pass_id);
    };
    const std::vector<uint8_t> sf{0x02, 0x7E, 0x00, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    // The sentinel arrives after every copy of what went on the bus before it.
    const auto until_sentinel = [&](uint32_t sentinel) {
        std::vector<PASSTHRU_MSG> out;
        EXPECT_TRUE(eventually([&] {
            PASSTHRU_MSG m;
            while (channel.messageBuf.data_obtain(&m, 1, 0) == 1) {
                if (m.DataSize >= 4 && vz::test::id_of(m) == sentinel)
                    return true;
                out.push_back(m);
            }
            return false;
        }));
        return out;
    };
    struct Kinds {
        size_t iso = 0;           // complete ISO 15765 messages
        size_t first_frames = 0;  // their first-frame notices
        size_t can = 0;           // received raw CAN frames of 0x7E8
        std::vector<uint32_t> sizes;
    };
    // Sorts what arrived into first-frame notices, complete ISO messages with their sizes, and raw
    // CAN frames that are not transmit echoes and whose fourth byte is 0xE8.
    const auto kinds_of = [](const std::vector<PASSTHRU_MSG>& got) {
        Kinds k;
        for (const PASSTHRU_MSG& m : got) {
            if (m.ProtocolID == ISO15765 && (m.RxStatus & START_OF_MESSAGE) != 0) {
                ++k.first_frames;
            } else if (m.ProtocolID == ISO15765) {
                ++k.iso;
                k.sizes.push_back(m.DataSize);
            } else if ((m.RxStatus & TX_MSG_TYPE) == 0 && m.Data[3] == 0xE8) {
                ++k.can;
            }
        }
        return k;
    };
    // Three frames: a first frame declaring 20 bytes and two consecutive frames. Together they
    // give an ISO message of 4 + 20 = 24 bytes.
    const auto segmented_answer = [&] {
        put_on_bus(0x7E8, cat({0x10, 20}, counting(6)));
        put_on_bus(0x7E8, cat({0x21}, counting(7, 6)));
        put_on_bus(0x7E8, cat({0x22}, counting(7, 13)));
    };

    // On: the frames of the flow-control filter are ISO 15765 only, and once.
    channel.set_config(SCONFIG{CAN_MIXED_FORMAT, mixed_format_on});
    // The pass filter on 0x7E8 covers the flow filter's response identifier, so the device
    // forwards those frames from both resources. 0x123 is passed only to serve as the sentinel.
    pass(0x7E8);
    pass(0x123);
    put_on_bus(0x7E8, sf);
    segmented_answer();
    put_on_bus(0x123, {1});
    Kinds k = kinds_of(until_sentinel(0x123));
    EXPECT_EQ(k.iso, 2u);
    // The single frame gives 6 bytes and the segmented answer 24, each once, and no raw copy
    // arrives even though a pass filter covers 0x7E8.
    EXPECT_EQ(k.sizes, (std::vector<uint32_t>{6, 24}));
    EXPECT_EQ(k.first_frames, 1u);
    EXPECT_EQ(k.can, 0u);

    // All frames: the message once, each of its frames once as CAN.
    channel.set_config(SCONFIG{CAN_MIXED_FORMAT, mixed_format_all_frames});
    // The format change clears pass filters, as the previous test checks, so 0x7E8 is passed
    // again. The sentinel 0x456 needs no filter under this format.
    pass(0x7E8);
    put_on_bus(0x7E8, sf);
    segmented_answer();
    put_on_bus(0x456, {2});
    k = kinds_of(until_sentinel(0x456));
    EXPECT_EQ(k.sizes, (std::vector<uint32_t>{6, 24}));
    EXPECT_EQ(k.first_frames, 1u);
    // One single frame plus three segments make four raw frames, each counted once even though
    // both resources forward them.
    EXPECT_EQ(k.can, 4u);
}

// An indication frame from the ISO address: code, time stamp, then `extra` bytes.
std::vector<uint8_t> indication(int32_t code, std::vector<uint8_t> extra = {})
{
    // A 20-byte indication from the ISO address to the PC with the code at byte 12; the time stamp
    // stays zero and any extra bytes follow from byte 20.
    std::vector<uint8_t> f(20, 0);
    wire::cWireHeader header;
    header.destination = wire::pc_address;
    header.source = iso_address;
    header.command = wire::cIndication;
    header.write(f.data());
    wire::put_u32(f.data() + 12, static_cast<uint32_t>(code));
    f.insert(f.end(), extra.begin(), extra.end());
    return f;
}

TEST_F(IsoChannel, ReceiveTimeoutsResetTheFilterTheyNameAndShortOnesAreIgnored)
{
    cHSISO15765& channel = connected();
    flow_filter(channel);
    uint32_t hdev = 0;
    {
        std::lock_guard<std::mutex> guard(channel.channel_lock);
        // The flow filter's hdev is read under channel_lock, the lock the channel's filter table
        // is used with.
        hdev = channel.flow_filters.begin()->second.hdev;
    }
    // A first frame declaring 10 bytes carries 6, so this one consecutive frame of 7 completes it,
    // and the data is cut to the 4 that are left.
    const auto ff = body(0x7E8, cat({0x10, 10}, counting(6)));
    const auto cf = body(0x7E8, cat({0x21}, counting(7, 6)));
    // Passes the declared length held at byte 10 of the body plus 12 as the frame length.
    const auto send = [&](const std::vector<uint8_t>& f) { channel.handle_inbound_data(f.data(), 12 + f[10]); };

    // A 272 of 20 bytes carries no hdev: ignored, the receive goes on.
    send(ff);
    const auto short_272 = indication(wire::iMsgRxCFTimeout);
    channel.handle_indication(short_272.data(), static_cast<uint32_t>(short_272.size()));
    send(cf);
    EXPECT_EQ(received(channel, 0).size(), 2u);

    // One naming another filter does nothing; one naming this filter ends its receive. The device's
    // numbers of the three: a consecutive frame late (272) or wrong (273), a flow control late (277).
    std::vector<uint8_t> other(4), mine(4);
    wire::put_u32(other.data(), hdev + 1);
    wire::put_u32(mine.data(), hdev);
    // For each code the first frame gives a notice. The indication with hdev + 1 must do nothing,
    // and the one with this filter's hdev ends the receive, so the consecutive frame after it
    // finds no receive and only the notice arrives.
    for (const int32_t code : {272, 273, 277}) {
        SCOPED_TRACE(code);
        send(ff);
        for (const auto& extra : {other, mine}) {
            const auto frame = indication(code, extra);
            channel.handle_indication(frame.data(), static_cast<uint32_t>(frame.size()));
        }
        send(cf);
        EXPECT_EQ(received(channel, 0).size(), 1u);
    }
}

TEST_F(IsoChannel, SegmentEchoesNeedTheirWholeFrame)
{
    cHSISO15765& channel = connected();
    channel.set_config(SCONFIG{CAN_MIXED_FORMAT, mixed_format_all_frames});
    // An 18-byte report. Bytes 4 to 7 are written one at a time as 00 00 07 E0 after the put_u32,
    // so the identifier's byte order does not depend on put_u32. Bytes 8 and 9 hold 02 3E, and 7
    // goes at byte 16.
    std::vector<uint8_t> report(18, 0);
    wire::put_u32(report.data() + 4, 0x000007E0);
    report[4] = 0;
    report[5] = 0;
    report[6] = 0x07;
    report[7] = 0xE0;
    report[8] = 0x02;
    report[9] = 0x3E;
    wire::put_u16(report.data() + 16, 7);
    const auto whole = indication(wire::iMsgTxDoneSegment, report);
    // The same report cut after 10 bytes; handled first, it must produce nothing.
    const auto cut = indication(wire::iMsgTxDoneSegment, std::vector<uint8_t>(report.begin(), report.begin() + 10));
    channel.handle_indication(cut.data(), static_cast<uint32_t>(cut.size()));
    channel.handle_indication(whole.data(), static_cast<uint32_t>(whole.size()));
    const auto got = received(channel, 1);
    // Only the whole report produced a message: a CAN transmit echo of 7 bytes.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].ProtocolID, static_cast<uint32_t>(CAN));
    EXPECT_EQ(got[0].RxStatus & TX_MSG_TYPE, static_cast<uint32_t>(TX_MSG_TYPE));
    EXPECT_EQ(got[0].DataSize, 7u);
}

TEST_F(IsoChannel, FrameMatchingNeedsTheBytesItCompares)
{
    cHSISO15765& channel = connected();
    flow_filter(channel);
    // A body of the 0x7E8 identifier and two bytes. `cut` declares only 3 bytes at byte 10, too
    // few for the whole identifier, so it must match no filter. Passing 15 as the length also cuts
    // the frame short.
    const auto whole = body(0x7E8, {0x01, 0x00});
    auto cut = whole;
    wire::put_u16(cut.data() + 10, 3);
    // find_filter_for_frame is called with channel_lock held, as the test takes it here.
    std::lock_guard<std::mutex> guard(channel.channel_lock);
    EXPECT_NE(channel.find_filter_for_frame(whole.data(), static_cast<uint32_t>(whole.size())), nullptr);
    EXPECT_EQ(channel.find_filter_for_frame(cut.data(), static_cast<uint32_t>(cut.size())), nullptr);
    EXPECT_EQ(channel.find_filter_for_frame(whole.data(), 15), nullptr);
}

TEST_F(IsoChannel, PinsOnIso15765PsOpenBothAddressesAndDisconnectClosesBoth)
{
    auto channel = pin_selectable();
    // J1939_PINS and J1708_PINS are refused on this class and send nothing.
    for (uint32_t parameter : {J1939_PINS, J1708_PINS}) {
        const SCONFIG config{parameter, 0x0304};
        EXPECT_EQ(outcome_of([&] { channel->set_config(config); }).code, static_cast<uint32_t>(ERR_NOT_SUPPORTED));
    }
    EXPECT_TRUE(take_requests().empty());

    // A J1962_PINS setting opens channels at both the ISO and the companion address.
    EXPECT_EQ(outcome_of([&] { channel->set_config(SCONFIG{J1962_PINS, 0x060E}); }), Outcome{});
    EXPECT_TRUE(model().channel(iso_address).has_value());
    EXPECT_TRUE(model().channel(companion_address).has_value());
    // A second pin setting is refused once pins are assigned, and get_config reads the first value
    // back.
    EXPECT_EQ(outcome_of([&] { channel->set_config(SCONFIG{J1962_PINS, 0x060E}); }),
              (Outcome{ERR_CHANNEL_IN_USE, "Channel is already assigned to pins"}));
    SCONFIG pins{J1962_PINS, 0};
    channel->get_config(pins);
    EXPECT_EQ(pins.Value, 0x060Eu);

    // Closing the device channel and unregistering leaves no channel at either address.
    channel->close_device_channel();
    channel->unregister_address();
    EXPECT_TRUE(model().channels().empty());
}

TEST_F(IsoChannel, RefusedPinsLeaveNothingOpen)
{
    auto channel = pin_selectable();
    // The device refuses cSetPin, which must leave no channel open, no address and no pins, so the
    // same setting can succeed right after.
    script().next(wire::cSetPin, {.status = 7, .text = "pin fault"});
    EXPECT_EQ(outcome_of([&] { channel->set_config(SCONFIG{J1962_PINS, 0x060E}); }).code,
              static_cast<uint32_t>(ERR_FAILED));
    EXPECT_TRUE(model().channels().empty());
    EXPECT_FALSE(channel->has_address());
    EXPECT_TRUE(channel->pins.none());
    // The pins can be configured again, and a later open of the companion finds it free.
    EXPECT_EQ(outcome_of([&] { channel->set_config(SCONFIG{J1962_PINS, 0x060E}); }), Outcome{});
    channel->close_device_channel();
    channel->unregister_address();
}

TEST_F(IsoChannel, FlowFiltersChangeWhileFramesArrive)
{
    cHSISO15765& channel = connected();
    std::atomic<bool> stop{false};
    // The thread keeps putting first frames of 0x7E8 on the bus, matching the filter's pattern,
    // while the main thread adds and removes the flow filter 50 times; the filter table must end
    // empty.
    std::thread bus([&] {
        const std::vector<uint8_t> ff{0x10, 20, 1, 2, 3, 4, 5, 6};
        while (!stop.load())
            put_on_bus(0x7E8, ff);
    });
    for (int i = 0; i < 50; ++i) {
        const uint32_t id = flow_filter(channel);
        channel.stop_msg_filter(id);
    }
    stop.store(true);
    bus.join();
    EXPECT_EQ(channel.flow_filter_count(), 0u);
}

// With the lock free the dump holds the header and the filter tables.
TEST_F(IsoChannel, TheDumpLeavesTheTablesOutWhileTheChannelIsBusy)
{
    cHSISO15765& channel = connected();
    flow_filter(channel);
    std::wostringstream free_text;
    channel.dump(free_text);
    const std::wstring head = L"  chan[" + std::to_wstring(channel.channel_id) + L"]: Protocol=6:ISO15765\n";
    EXPECT_EQ(free_text.str().rfind(head, 0), 0u) << free_text.str();
    EXPECT_NE(free_text.str().find(L"    1 flow control filters\n      Pass["), std::wstring::npos);
    EXPECT_NE(free_text.str().find(L"      Flow   \\__ 00 00 07 e0\n"), std::wstring::npos);
    // The test thread now holds channel_lock, so dump must not wait for it. It writes the same
    // header and a notice in place of the tables.
    std::lock_guard<std::mutex> busy(channel.channel_lock);
    std::wostringstream busy_text;
    channel.dump(busy_text);
    EXPECT_EQ(busy_text.str().rfind(head, 0), 0u) << busy_text.str();
    EXPECT_NE(busy_text.str().find(L"filters not shown: the channel is busy"), std::wstring::npos);
}

TEST_F(IsoChannel, ARawCanPeriodicIsEchoedButNotConfirmed)
{
    cHSISO15765& channel = connected();
    // Mixed format on and loopback set, so the raw CAN periodic comes back as echoes.
    channel.set_config(SCONFIG{CAN_MIXED_FORMAT, mixed_format_on});
    channel.set_config(SCONFIG{LOOPBACK, 1});
    const PASSTHRU_MSG periodic = id_msg(CAN, 0x7DF, 0, {0x02, 0x3E, 0x80});
    channel.valdra_validate_pmsg_for_periodic(periodic);
    uint32_t msg_id = 0;
    channel.start_periodic_msg(periodic, 5, msg_id);
    const auto got = received(channel, 2);
    ASSERT_GE(got.size(), 2u);
    for (const PASSTHRU_MSG& m : got) {
        EXPECT_EQ(m.ProtocolID, static_cast<uint32_t>(CAN));
        EXPECT_EQ(m.RxStatus & TX_INDICATION, 0u);
        // Every echo is CAN without TX_INDICATION: 4 identifier bytes plus the 3 data bytes.
        EXPECT_EQ(m.DataSize, 7u);
    }
    channel.stop_periodic_msg(msg_id);
}

TEST_F(IsoChannel, APaddedIsoPeriodicIsEchoedAsItsPaddedFrameWithAllFrames)
{
    cHSISO15765& channel = connected();
    channel.set_config(SCONFIG{CAN_MIXED_FORMAT, mixed_format_all_frames});
    channel.set_config(SCONFIG{ISO15765_PAD_VALUE, 0x55});
    // An ISO periodic of three bytes with padding requested, with the pad value set to 0x55 above.
    const PASSTHRU_MSG periodic = id_msg(ISO15765, 0x7DF, ISO15765_FRAME_PAD, {0x3E, 0x80, 0x01});
    channel.valdra_validate_pmsg_for_periodic(periodic);
    uint32_t msg_id = 0;
    channel.start_periodic_msg(periodic, 5, msg_id);
    const auto got = received(channel, 2);
    channel.stop_periodic_msg(msg_id);
    ASSERT_GE(got.size(), 2u);
    // The raw frame first, then the ISO message's confirmation.
    EXPECT_EQ(got[0].ProtocolID, static_cast<uint32_t>(CAN));
    EXPECT_EQ(got[0].RxStatus & TX_MSG_TYPE, static_cast<uint32_t>(TX_MSG_TYPE));
    ASSERT_EQ(got[0].DataSize, 12u);
    const std::vector<uint8_t> frame(got[0].Data, got[0].Data + 12);
    // The raw echo is the identifier, PCI 03, the three data bytes and four 0x55 pad bytes, an
    // eight-byte frame. The ISO message's TX_INDICATION confirmation follows it.
    EXPECT_EQ(frame, (std::vector<uint8_t>{0, 0, 0x07, 0xDF, 0x03, 0x3E, 0x80, 0x01, 0x55, 0x55, 0x55, 0x55}));
    EXPECT_EQ(got[1].ProtocolID, static_cast<uint32_t>(ISO15765));
    EXPECT_EQ(got[1].RxStatus & TX_INDICATION, static_cast<uint32_t>(TX_INDICATION));
}

} // namespace
