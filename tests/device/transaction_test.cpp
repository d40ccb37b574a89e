// Device transactions against the simulated device: the transaction id, the status mappings, the
// time-out, replies of other transactions, short replies, the echo probe, several senders at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "passthru/api/export_frame.h"
#include "passthru/common/errors.h"
#include "passthru/device/device_commands.h"
#include "passthru/device/transaction.h"
#include "support/caught_error.h"
#include "support/device_on_sim.h"

using namespace device_test;
using vz::sim::ScriptedReply;
using vz::test::Caught;
using vz::test::caught;

namespace {

// Builds a scripted reply with the given status and text, leaving every other ScriptedReply field
// at its default, so each status case below names only its status and text.
ScriptedReply with_status(int32_t status, std::string text = {})
{
    ScriptedReply reply;
    reply.status = status;
    reply.text = std::move(text);
    return reply;
}

class Transactions : public DeviceOnSim {};

TEST_F(Transactions, AnsweredCommandReturnsItsResult)
{
    // The model holds 0xDEADBEEF as value 4242 on board 0, so the returned number can only have
    // come from the device's reply.
    model().set_value(0, 4242, 0xDEADBEEF);
    EXPECT_EQ(get_main_board_value(*device, 4242), 0xDEADBEEFu);
    // A transaction that is answered leaves the device state as it was: it stays
    // DEVICE_NOT_CONNECTED.
    EXPECT_EQ(device->state.state.load(), DEVICE_NOT_CONNECTED);
}

TEST_F(Transactions, IdsRunFromOneTo255AndSkipZero)
{
    // Collects the transaction id of every request the simulator received, in the order they were
    // sent.
    std::vector<uint16_t> ids;
    // 257 probes run two past the last id, so the wrap shows: ids[254] is 255, and the next two
    // are 1 and 2.
    for (int i = 0; i < 257; ++i) {
        echo_packet(*device);
        for (const Frame& request : take_requests())
            ids.push_back(tid_of(request));
    }
    // Each echo probe puts exactly one request on the wire, so the count equals the number of
    // probes.
    ASSERT_EQ(ids.size(), 257u);
    for (size_t i = 0; i < 255; ++i)
        EXPECT_EQ(ids[i], i + 1);
    // After 255 the id goes to 1, never to 0.
    EXPECT_EQ(ids[255], 1);
    EXPECT_EQ(ids[256], 2);
}

// Each command's own mapping of device statuses, and the firmware error for the rest.
TEST_F(Transactions, StatusMappings)
{
    // The model holds the device open for every case below.
    model().set_device_open(true);
    // When thrown is false the call must succeed and code must be 0; when names_device is false
    // the error must carry no device; text is the whole message expected.
    struct Case {
        const char* name;
        uint16_t command;
        ScriptedReply reply;
        std::function<void(cPassThruDevice&)> call;
        bool thrown;
        uint32_t code;
        bool names_device;
        std::string text;
    };
    // A reply without text gets the command's label quoted instead, e.g. status 5 to open gives
    // 'Waiting for Open response'. Status 522 to open gives the voltage message, which names no
    // device. Statuses 517 and 518 to set_pin give ERR_PIN_INVALID, with both pins named. Status 7
    // to start firmware is no error at all.
    const Case cases[] = {
        {"start firmware, already running", wire::cJumpToFirmware, with_status(7),
         [](cPassThruDevice& d) { jump_to_firmware(d); }, false, 0, false, ""},
        {"start firmware, not supported", wire::cJumpToFirmware, with_status(1, "no"),
         [](cPassThruDevice& d) { jump_to_firmware(d); }, true, ERR_NOT_SUPPORTED, true,
         "Firmware error 1:eNotSupported 'no'"},
        {"open without vehicle voltage", wire::cOpenDevice, with_status(522, "vbatt"),
         [](cPassThruDevice& d) { open_device(d); }, true, ERR_FAILED, false,
         "No voltage on vehicle connector, connect cable or check circuit"},
        {"open, bare error reply quotes the label", wire::cOpenDevice, with_status(5),
         [](cPassThruDevice& d) { open_device(d); }, true, ERR_FAILED, true,
         "Firmware error 5:eInvalidIoctlValue 'Waiting for Open response'"},
        {"close", wire::cCloseDevice, with_status(7, "busy"), [](cPassThruDevice& d) { close_device(d); }, true,
         ERR_FAILED, true, "Firmware error 7:eFailed 'busy'"},
        {"reset", wire::cResetBoard, with_status(8), [](cPassThruDevice& d) { reset_board(d); }, true, ERR_FAILED,
         true, "Firmware error 8:eDeviceNotConnected 'Waiting for reset response'"},
        {"pins in use", wire::cSetPin, with_status(517), [](cPassThruDevice& d) { set_pin(d, {1, 3}, 1, 7, 15); },
         true, ERR_PIN_INVALID, true, "Pin 7:j1962_pin7, 15:j1962_pin15 in use by this device"},
        {"pins not supported", wire::cSetPin, with_status(518),
         [](cPassThruDevice& d) { set_pin(d, {1, 3}, 1, 7, 0); }, true, ERR_PIN_INVALID, true,
         "Pin 7:j1962_pin7, 0:unused not supported by this device"},
        {"pins, other status", wire::cSetPin, with_status(2, "no channel"),
         [](cPassThruDevice& d) { set_pin(d, {1, 3}, 1, 7, 0); }, true, ERR_FAILED, true,
         "Firmware error 2:eInvalidChannelId 'no channel'"},
        {"value not supported", wire::cGetValue, with_status(1), [](cPassThruDevice& d) { get_value(d, {1, 0}, 99); },
         true, ERR_NOT_SUPPORTED, true, "Parameter 99 not supported by this device"},
        {"value, other status", wire::cGetValue, with_status(7, "x"),
         [](cPassThruDevice& d) { get_value(d, {1, 0}, 99); }, true, ERR_FAILED, true,
         "Firmware error 7:eFailed 'x'"},
        {"voltage out of range", wire::cSetValue, with_status(5), [](cPassThruDevice& d) { set_value(d, {1, 0}, 30000); },
         true, ERR_INVALID_IOCTL_VALUE, true, "For Parameter 1, Value 30000 out of range"},
        {"string", wire::cGetString, with_status(1, "none"), [](cPassThruDevice& d) { get_string(d, {1, 0}, 9); },
         true, ERR_NOT_SUPPORTED, true, "Firmware error 1:eNotSupported 'none'"},
        {"nv read", wire::cGetData, with_status(514), [](cPassThruDevice& d) { get_data(d, 8); }, true, ERR_FAILED,
         true, "Firmware error 514:eInvalidValue 'Waiting for get nv response'"},
        {"nv write", wire::cSetData, with_status(7), [](cPassThruDevice& d) { set_data(d, 8, 1); }, true,
         ERR_FAILED, true, "Firmware error 7:eFailed 'Waiting for set nv response'"},
        {"board table", wire::cGetBoardInfo, with_status(7),
         [](cPassThruDevice& d) {
             // get_board_info has no label of its own, so its bare error quotes an empty string.
             cBoardTable boards;
             get_board_info(d, boards);
         },
         true, ERR_FAILED, true, "Firmware error 7:eFailed ''"},
        {"resources", wire::cGetBoardInfo, with_status(7), [](cPassThruDevice& d) { load_resources(d); }, true,
         ERR_FAILED, true, "Firmware error 7:eFailed 'Waiting for Get Board Info response'"},
        {"unprotect", wire::cUnprotectBootloader, with_status(773),
         [](cPassThruDevice& d) { unprotect_bootloader(d, 1); }, true, ERR_FAILED, true,
         "Firmware error 773:eReflashInvalidParameter 'Waiting for bootload response'"},
    };
    // Each case scripts exactly one reply for its command, then makes the call that sends that
    // command.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script().next(c.command, c.reply);
        // caught runs the call and records whether it threw, plus the error's code, disconnect
        // flag, device and text.
        const Caught error = caught([&] { c.call(*device); });
        EXPECT_EQ(error.thrown, c.thrown);
        EXPECT_EQ(error.code, c.code);
        // No status from the device ever marks the error as a disconnect; only the transport does
        // that.
        EXPECT_FALSE(error.disconnect);
        EXPECT_EQ(error.device, c.names_device ? device.get() : nullptr);
        EXPECT_EQ(error.text, c.text);
    }
}

TEST_F(Transactions, DeviceTextEndsWithTheReply)
{
    // The device's text has no NUL before the reply ends; nothing of the label behind it may show.
    ScriptedReply reply = with_status(7, "abcdef");
    // Cut to 23 bytes, the reply brings only "abc" of its text, so the payload starts at byte 20.
    // The message must end at the cut, with nothing more read from the buffer.
    reply.length = 23;
    script().next(wire::cCloseDevice, reply);
    EXPECT_EQ(caught([&] { close_device(*device); }).text, "Firmware error 7:eFailed 'abc'");

    // The model holds "HELLOWORLD" as string 4; the reply cut to 28 bytes carries only its first
    // four characters.
    model().set_string(0, 4, "HELLOWORLD");
    ScriptedReply cut;
    cut.length = 28;
    script().next(wire::cGetString, cut);
    EXPECT_EQ(narrow(get_main_board_string(*device, 4)), "HELL");
}

TEST_F(Transactions, TimeOutIsTheDisconnectErrorAndBreaksTheDevice)
{
    // Records the log lines written while the test runs, for the checks on the time-out messages
    // below.
    LogCapture log;
    // A 100 ms transaction time-out keeps the silent reply from stalling the test.
    timing().transaction_ms = 100;
    ScriptedReply silent;
    // A silent reply means the simulator answers nothing, so the wait for the reply runs out.
    silent.silent = true;
    script().next(wire::cGetValue, silent);
    model().set_value(0, 4242, 1);
    try {
        get_main_board_value(*device, 4242);
        FAIL() << "no error";
    } catch (valdraErrorBase& e) {
        EXPECT_EQ(e.code, ERR_DEVICE_NOT_CONNECTED);
        EXPECT_TRUE(e.disconnect);
        EXPECT_EQ(e.device, device.get());
        // What the export frame does with it.
        EXPECT_EQ(status_from_valdra_error(e), static_cast<uint32_t>(ERR_DEVICE_NOT_CONNECTED));
    }
    // The time-out breaks the device: its state becomes DEVICE_CONNECTION_BROKEN, its link stops,
    // and the simulator sees it disconnect.
    EXPECT_EQ(device->state.state.load(), DEVICE_CONNECTION_BROKEN);
    EXPECT_FALSE(device->link.running.load());
    EXPECT_TRUE(sim.wait_connected(false, bound));
    EXPECT_TRUE(log.contains("   data_block_for_response disconnect timed out"));
    // The device was connected as far as the error knew: its state went to the log.
    EXPECT_TRUE(log.contains("----\r\nDevice: " + sim.instance_id()));
    // Every later command fails at once.
    EXPECT_EQ(caught([&] { get_main_board_value(*device, 4242); }).code, static_cast<uint32_t>(ERR_DEVICE_NOT_CONNECTED));
}

TEST_F(Transactions, RepliesOfOtherTransactionsAreDiscarded)
{
    model().set_value(0, 4242, 77);
    ScriptedReply stray;
    // The simulator first sends a reply carrying another transaction's id, then the real one; the
    // device must skip the first.
    stray.wrong_tid_first = true;
    script().next(wire::cGetValue, stray);
    EXPECT_EQ(get_main_board_value(*device, 4242), 77u);
    // The late copy of an earlier transaction's reply does not answer the next one either.
    model().set_value(0, 4243, 78);
    EXPECT_EQ(get_main_board_value(*device, 4243), 78u);

    // A discarded reply that carried a text leaves none of it to an answer without payload.
    model().set_device_open(true);
    // Builds by hand a reply to open_device with status 7 and a text, and pushes it straight into
    // the response queue before the real reply.
    wire::cWireHeader stale;
    stale.destination = wire::pc_address;
    stale.source = wire::main_board;
    stale.command = wire::cOpenDevice | wire::reply_bit;
    // Picks 201 when next_tid is 200 and 200 otherwise, so the stale reply can never match the
    // coming transaction.
    stale.maj_tid = device->next_tid == 200 ? 201 : 200;
    uint8_t frame[32] = {};
    stale.write(frame);
    wire::put_u32(frame + wire::off_retval, 7);
    // Copies 11 bytes, so the text's terminating NUL goes into the frame as well.
    std::memcpy(frame + wire::off_payload, "stale text", 11);
    device->respFifo.data_push(sizeof frame, frame);
    // The real reply has status 5 and no text, so the label must be quoted, not "stale text".
    script().next(wire::cOpenDevice, with_status(5));
    EXPECT_EQ(caught([&] { open_device(*device); }).text,
              "Firmware error 5:eInvalidIoctlValue 'Waiting for Open response'");
}

// A reply too short for its result is an error, never bytes left in the buffer by an earlier reply.
TEST_F(Transactions, RepliesTooShortForTheirResult)
{
    model().set_device_open(true);
    static const uint8_t image[200] = {108};
    struct Case {
        const char* name;
        uint16_t command;
        size_t length;
        std::function<void(cPassThruDevice&)> call;
        std::string text;
    };
    // The lengths expected are: 28 for a value, 24 for a string, 32 for nv data, 180 for the board
    // table, and 24 for a reflash chunk. Each case is cut below its own length.
    const Case cases[] = {
        {"value", wire::cGetValue, 24, [](cPassThruDevice& d) { get_main_board_value(d, 42); },
         "Reply cGetValueResp too short: 24 bytes, 28 expected"},
        {"string", wire::cGetString, 22, [](cPassThruDevice& d) { get_main_board_string(d, 0); },
         "Reply cGetStringResp too short: 22 bytes, 24 expected"},
        {"nv", wire::cGetData, 28, [](cPassThruDevice& d) { get_data(d, 4); },
         "Reply cGetDataResp too short: 28 bytes, 32 expected"},
        {"board table", wire::cGetBoardInfo, 179,
         [](cPassThruDevice& d) {
             cBoardTable boards;
             get_board_info(d, boards);
         },
         "Reply cGetBoardInfoResp too short: 179 bytes, 180 expected"},
        {"resources", wire::cGetBoardInfo, 100, [](cPassThruDevice& d) { load_resources(d); },
         "Reply cGetBoardInfoResp too short: 100 bytes, 180 expected"},
        {"reflash chunk", wire::cReflashBoard, 20,
         [](cPassThruDevice& d) {
             uint32_t offset = 0;
             reflash_start(d, image, 1, sizeof image, offset);
         },
         "Reply cReflashBoardResp too short: 20 bytes, 24 expected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A full reply first leaves its bytes in the buffer the short one lands in.
        model().set_value(0, 42, 0x11111111);
        get_main_board_value(*device, 42);
        ScriptedReply cut;
        // Only the reflash chunk's reply gets status 0 set, so its error comes from the length
        // check.
        if (c.command == wire::cReflashBoard)
            cut.status = 0;
        cut.length = c.length;
        script().next(c.command, cut);
        const Caught error = caught([&] { c.call(*device); });
        EXPECT_TRUE(error.thrown);
        EXPECT_EQ(error.code, static_cast<uint32_t>(ERR_FAILED));
        EXPECT_FALSE(error.disconnect);
        EXPECT_EQ(error.text, c.text);
    }
    // A reply that is too short fails only its own call; the device stays DEVICE_NOT_CONNECTED.
    EXPECT_EQ(device->state.state.load(), DEVICE_NOT_CONNECTED);
}

TEST_F(Transactions, ReplyShorterThanAResponseIsSkipped)
{
    LogCapture log;
    timing().transaction_ms = 150;
    ScriptedReply cut;
    // 16 bytes is too few even for a response: the reply is dropped, the wait runs out after 150
    // ms, and the caller gets the disconnect error.
    cut.length = 16;
    script().next(wire::cCloseDevice, cut);
    model().set_device_open(true);
    const Caught error = caught([&] { close_device(*device); });
    EXPECT_EQ(error.code, static_cast<uint32_t>(ERR_DEVICE_NOT_CONNECTED));
    EXPECT_TRUE(error.disconnect);
    EXPECT_TRUE(log.contains("Buffer is hosed. nBytesResp=16 is too small for wire protocol"));
}

TEST_F(Transactions, EchoProbeWithoutReplyReturnsAfterItsWait)
{
    timing().echo_probe_ms = 60;
    LogCapture log;
    // The first probe is answered, so it writes no USB3.0 message to the log.
    echo_packet(*device);
    EXPECT_FALSE(log.contains("USB3.0"));

    ScriptedReply silent;
    silent.silent = true;
    script().next(wire::cEchoPacket, silent);
    // The queue's deadlines are on the system clock, which may run a little faster than the steady
    // one while it is being slewed: measure on the clock the wait keeps.
    const auto start = std::chrono::system_clock::now();
    // An echo probe that gets no reply does not throw. It returns after its own wait of 60 ms, and
    // the device state stays DEVICE_NOT_CONNECTED.
    EXPECT_FALSE(caught([&] { echo_packet(*device); }).thrown);
    EXPECT_GE(std::chrono::system_clock::now() - start, std::chrono::milliseconds(60));
    EXPECT_TRUE(log.contains("   USB3.0 dropped first response?\r\n"));
    EXPECT_EQ(device->state.state.load(), DEVICE_NOT_CONNECTED);
}

// Two application threads on one device: each gets its own replies.
TEST_F(Transactions, SendersOnSeveralThreadsTakeTurns)
{
    constexpr int threads = 4;
    constexpr int rounds = 40;
    for (int t = 0; t < threads; ++t)
        model().set_value(0, 1000 + t, 0xA0000000u + t);
    // Counts both wrong values and exceptions from all the threads; it is atomic because every
    // sender adds to it.
    std::atomic<int> wrong{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                try {
                    if (get_main_board_value(*device, 1000 + t) != 0xA0000000u + t)
                        ++wrong;
                } catch (...) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& s : senders)
        s.join();
    EXPECT_EQ(wrong.load(), 0);
    // 4 threads times 40 rounds is 160 requests, one per call, with none repeated or lost.
    EXPECT_EQ(take_requests().size(), static_cast<size_t>(threads * rounds));
}

// The pending request ends with its transaction whatever the outcome.
TEST_F(Transactions, PendingRequestEndsWithItsTransaction)
{
    model().set_device_open(true);
    // The pending request passed to transact as its last argument.
    const cPendingRequest clear{pending_rx_clear};
    const cCommand command{wire::main_board, wire::cCloseDevice, "Waiting for close response"};
    cReply reply;

    // transact returns normally and clears the pending id back to 0 when the reply arrives.
    transact(*device, command, {}, reply, &clear);
    EXPECT_EQ(device->pending_tid(), 0);

    script().next(wire::cCloseDevice, with_status(7));
    transact(*device, command, {}, reply, &clear);
    // transact does not map the status to an error: status 7 comes back in reply.retval() without
    // a throw.
    EXPECT_EQ(reply.retval(), 7);
    EXPECT_EQ(device->pending_tid(), 0);

    ScriptedReply silent;
    silent.silent = true;
    script().next(wire::cCloseDevice, silent);
    timing().transaction_ms = 100;
    // Even when the wait ends in the disconnect error, the pending id has gone back to 0 by the
    // time the error reaches the caller.
    EXPECT_TRUE(caught([&] { transact(*device, command, {}, reply, &clear); }).disconnect);
    EXPECT_EQ(device->pending_tid(), 0);
}

} // namespace
