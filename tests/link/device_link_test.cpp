/*
 * Runs the device link, `cFIFO`, against a simulated device in a temporary folder. Each test
 * points `VZ_DEVICE_DIR` at that folder and plugs the device. A `FakeOwner` collects the frames
 * the link's reader thread delivers and counts breaks. The tests check framing both ways, the
 * send-buffer bound, and refusal of bad messages before any byte is written. They also cover how
 * stop, join, unplug and destruction end the reader, opening errors, statistics text and Bluetooth
 * kinds.
 */
#include "passthru/link/device_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <sstream>
#include <stdexcept>

#include "link_test_support.h"
#include "passthru/common/errors.h"
#include "passthru/common/text.h"
#include "passthru/common/thread_library.h"
#include "passthru/protocol/wire_protocol.h"
#include "sim/device_folder.h"
#include "sim/sim_device.h"
#include "sim/slp_codec.h"

using link_test::bound;
using link_test::Bytes;
using link_test::FakeOwner;
using vz::sim::SimDevice;

namespace {

// Byte i is seed + 11·i modulo 256 (seed 1 gives 1, 12, 23, …), so frames from different seeds
// differ and a swapped or truncated frame fails the comparison.
Bytes payload_of(size_t length, uint8_t seed)
{
    Bytes p(length);
    for (size_t i = 0; i < length; ++i)
        p[i] = static_cast<uint8_t>(seed + i * 11);
    return p;
}

PASSTHRU_MSG message_of(uint32_t data_size, uint8_t seed)
{
    // `TxFlags` is set to the seed, so each frame's flags field shows which message it came from.
    // `Data` holds seed + i.
    PASSTHRU_MSG m{};
    m.ProtocolID = 5;
    m.TxFlags = seed;
    m.DataSize = data_size;
    m.ExtraDataIndex = 0;
    for (uint32_t i = 0; i < data_size; ++i)
        m.Data[i] = static_cast<uint8_t>(seed + i);
    return m;
}

class DeviceLinkTest : public ::testing::Test {
protected:
    // The environment variable is set before the device is plugged, so the link looks for devices
    // in this test's folder.
    void SetUp() override
    {
        ::setenv("VZ_DEVICE_DIR", folder.path().c_str(), 1);
        device.plug();
        // With `owner.link` set, a break stops the link (see the test that clears it); the owner
        // must outlive the link.
        owner.link = &link;
    }
    // Unsets the variable so it does not reach later tests.
    void TearDown() override { ::unsetenv("VZ_DEVICE_DIR"); }

    std::wstring id() const { return to_wide(device.instance_id()); }

    // Starts the link and waits until the device holds its data connection.
    void start()
    {
        link.start(id());
        ASSERT_TRUE(device.wait_connected(true, bound));
    }

    // Members are built in declaration order: the folder before the device made on its path, and
    // the owner before the link that refers to it.
    vz::sim::SimDeviceFolder folder;
    SimDevice device{folder.path()};
    FakeOwner owner;
    cFIFO link{nullptr, owner};
};

TEST_F(DeviceLinkTest, FramesTravelBothWays)
{
    start();
    const Bytes request = payload_of(20, 1);
    // The count includes 4 bytes of framing: 20 → 24, as 8 → 12 and 6 → 10 below.
    EXPECT_EQ(frame_send(request.data(), &link, 20), 24);
    ASSERT_TRUE(device.wait_for_frames(1, bound));
    EXPECT_EQ(device.frames_received()[0], request);

    const Bytes small = payload_of(1, 2);
    const Bytes largest = payload_of(6144, 3);
    ASSERT_TRUE(device.send_frame(small));
    ASSERT_TRUE(device.send_frame(largest));
    // Both frames arrive whole and in order, the one of 6144 bytes after the one of a single byte.
    ASSERT_TRUE(owner.wait_frames(2));
    EXPECT_EQ(owner.frames(), (std::vector<Bytes>{small, largest}));
    EXPECT_EQ(owner.broken(), 0);
}

TEST_F(DeviceLinkTest, CommandFramesAreBoundByTheSendBuffer)
{
    start();
    const Bytes largest = payload_of(cFIFO::frame_payload_max, 4);
    // `frame_payload_max` plus the 4 framing bytes fills the 16384-byte send buffer exactly.
    EXPECT_EQ(frame_send(largest.data(), &link, cFIFO::frame_payload_max), 16384);
    ASSERT_TRUE(device.wait_for_frames(1, bound));
    EXPECT_EQ(device.frames_received()[0], largest);

    // Snapshot of the byte counter, so the check after the refused send shows that nothing was
    // written.
    const uint32_t sent_before = link.usb.bytes_tx.load();
    const Bytes too_long = payload_of(cFIFO::frame_payload_max + 1, 5);
    try {
        frame_send(too_long.data(), &link, cFIFO::frame_payload_max + 1);
        ADD_FAILURE() << "no error";
    } catch (const valdraErrorBase& e) {
        // Code 7 without the disconnect flag, so the refusal does not count as a lost device.
        EXPECT_EQ(e.code, 7u);
        EXPECT_EQ(e.disconnect, 0);
    }
    EXPECT_EQ(link.usb.bytes_tx.load(), sent_before) << "nothing written";
}

TEST_F(DeviceLinkTest, ABatchOfOutboundMessagesLeavesInOneWrite)
{
    start();
    std::vector<PASSTHRU_MSG> messages;
    for (uint8_t i = 0; i < 5; ++i)
        messages.push_back(message_of(4000, i));
    const cValdraAddress address{2, 1};

    struct Case {
        uint32_t remaining;
        int packed;
        uint32_t bytes;
    };
    // 4,028 bytes a frame: three fit together, of five the send buffer takes four.
    for (const Case c : {Case{3, 3, 12084}, Case{5, 4, 16112}}) {
        SCOPED_TRACE(c.remaining);
        device.clear_frames_received();
        const uint32_t sent_before = link.usb.bytes_tx.load();
        const uint32_t frames_counted = link.slp.framesTX.load();
        const uint32_t bytes_counted = link.slp.bytesTX.load();
        // `msgs_send` returns how many messages went in this write. The stats counters of the line
        // discipline must move by the same frames and bytes as the stream.
        EXPECT_EQ(msgs_send(messages.data(), &link, address, 0x21, c.remaining, 250), c.packed);
        EXPECT_EQ(link.usb.bytes_tx.load() - sent_before, c.bytes);
        EXPECT_EQ(link.slp.framesTX.load() - frames_counted, static_cast<uint32_t>(c.packed));
        EXPECT_EQ(link.slp.bytesTX.load() - bytes_counted, c.bytes);
        ASSERT_TRUE(device.wait_for_frames(static_cast<size_t>(c.packed), bound));
        const auto frames = device.frames_received();
        for (int i = 0; i < c.packed; ++i) {
            const auto header = wire::cWireHeader::read(frames[i].data());
            EXPECT_EQ(header.destination, address);
            EXPECT_EQ(header.command, wire::cOutboundData);
            EXPECT_EQ(header.maj_tid, 0x21);
            EXPECT_EQ(header.min_tid, c.remaining - i) << "messages still to send, this one included";
            // The frame's word at byte 12 is the message's `TxFlags`, which `message_of` set to
            // the message index.
            EXPECT_EQ(wire::get_u32(frames[i].data() + 12), i) << "TxFlags";
            EXPECT_EQ(wire::get_u32(frames[i].data() + 16), 250u) << "timeout";
            EXPECT_EQ(Bytes(frames[i].begin() + 24, frames[i].end()),
                      Bytes(messages[i].Data, messages[i].Data + 4000));
        }
    }
    device.clear_frames_received();
    // The fifth message, which the earlier write left out, goes alone with `min_tid` 1.
    EXPECT_EQ(msgs_send(messages.data() + 4, &link, address, 0x21, 1, 250), 1);
    ASSERT_TRUE(device.wait_for_frames(1, bound));
    EXPECT_EQ(wire::cWireHeader::read(device.frames_received()[0].data()).min_tid, 1);
}

TEST_F(DeviceLinkTest, BatchByProtocolAddressesEachMessage)
{
    start();
    std::vector<PASSTHRU_MSG> messages = {message_of(8, 1), message_of(8, 2)};
    // Protocol 5 maps to address {2,1} and 6 to {2,7}, so each frame's destination shows the
    // address was chosen per message.
    messages[1].ProtocolID = 6;
    EXPECT_EQ(msgs_send_by_protocol(messages.data(), &link, 5, cValdraAddress{2, 1}, 6, cValdraAddress{2, 7}, 3, 2, 0), 2);
    ASSERT_TRUE(device.wait_for_frames(2, bound));
    const auto frames = device.frames_received();
    EXPECT_EQ(wire::cWireHeader::read(frames[0].data()).destination, (cValdraAddress{2, 1}));
    EXPECT_EQ(wire::cWireHeader::read(frames[1].data()).destination, (cValdraAddress{2, 7}));
}

TEST_F(DeviceLinkTest, AMessageWhoseDataSizeExceedsItsArrayIsRefusedBeforeAnythingIsSent)
{
    start();
    // The second message claims more bytes than it has: behind it lies the caller's next message, or
    // nothing at all; the last size wraps a 32-bit sum.
    for (const uint32_t data_size : {PASSTHRU_MSG_DATA_SIZE + 1u, 4200u, 0xFFFFFFF0u}) {
        SCOPED_TRACE(data_size);
        std::vector<PASSTHRU_MSG> messages = {message_of(8, 1), message_of(8, 2), message_of(8, 3)};
        // Only the middle message is bad, yet the whole batch fails on both send paths and not
        // even message 0 is written.
        messages[1].DataSize = data_size;
        const uint32_t sent_before = link.usb.bytes_tx.load();
        for (const bool by_protocol : {false, true}) {
            try {
                if (by_protocol)
                    msgs_send_by_protocol(messages.data(), &link, 5, cValdraAddress{2, 1}, 6, cValdraAddress{2, 7}, 3,
                                          3, 0);
                else
                    msgs_send(messages.data(), &link, cValdraAddress{2, 1}, 3, 3, 0);
                ADD_FAILURE() << "no error";
            } catch (const valdraErrorBase& e) {
                EXPECT_EQ(e.code, static_cast<uint32_t>(ERR_INVALID_MSG));
                EXPECT_EQ(e.disconnect, 0);
                // The text names the message index and the size it claimed.
                EXPECT_EQ(to_narrow(e.frozen_text()), "Message 1 has DataSize " + std::to_string(data_size) +
                                                       ", more than its 4128 data bytes");
            }
        }
        EXPECT_EQ(link.usb.bytes_tx.load(), sent_before) << "nothing written";
    }
    // The largest message that is allowed still goes.
    const std::vector<PASSTHRU_MSG> largest = {message_of(PASSTHRU_MSG_DATA_SIZE, 4)};
    // A `DataSize` equal to the array size is still accepted.
    EXPECT_EQ(msgs_send(largest.data(), &link, cValdraAddress{2, 1}, 3, 1, 0), 1);
}

TEST_F(DeviceLinkTest, AStoppedLinkSendsNothing)
{
    const Bytes request = payload_of(12, 1);
    const PASSTHRU_MSG message = message_of(4, 1);
    // Before start, `frame_send` returns 0 and `msgs_send` returns -1 without throwing; after stop
    // they return the same.
    EXPECT_EQ(frame_send(request.data(), &link, 12), 0);
    EXPECT_EQ(msgs_send(&message, &link, cValdraAddress{2, 1}, 1, 1, 0), -1);
    start();
    link.stop();
    EXPECT_EQ(frame_send(request.data(), &link, 12), 0);
    EXPECT_EQ(msgs_send(&message, &link, cValdraAddress{2, 1}, 1, 1, 0), -1);
    EXPECT_EQ(link.usb.bytes_tx.load(), 0u);
    EXPECT_EQ(device.frame_count(), 0u);
}

TEST_F(DeviceLinkTest, StopWakesTheBlockedReadWithoutABreak)
{
    start();
    ASSERT_TRUE(device.send_frame(payload_of(4, 1)));
    ASSERT_TRUE(owner.wait_frames(1));  // the reader is back in its read
    // Stop must wake the reader out of its blocking read, so join returns within `bound` and no
    // break is reported.
    link.stop();
    auto joined = std::async(std::launch::async, [&] { link.join(); });
    ASSERT_EQ(joined.wait_for(bound), std::future_status::ready);
    EXPECT_EQ(owner.broken(), 0);
    EXPECT_TRUE(device.wait_connected(false, bound)) << "the stream was closed";
}

TEST_F(DeviceLinkTest, UnplugBecomesAFailedReadAndABreak)
{
    link_test::LogCapture log;
    start();
    device.unplug();
    ASSERT_TRUE(owner.wait_broken());
    link.join();
    EXPECT_EQ(owner.broken(), 1);
    EXPECT_EQ(link.running.load(), 0);
    // The failed read is logged before the reader exits, and the exit line quotes an empty
    // disconnect text.
    const std::string text = log.text();
    EXPECT_EQ(text.find("called when already running"), std::string::npos) << text;
    const size_t read_failed = text.find("   upstream_main disconnect\r\n");
    const size_t exiting = text.find("upstream_main exiting due to disconnect: ''\r\n");
    ASSERT_NE(read_failed, std::string::npos) << text;
    ASSERT_NE(exiting, std::string::npos) << text;
    EXPECT_LT(read_failed, exiting);
}

TEST_F(DeviceLinkTest, AFailedFrameWriteIsTheDisconnectError)
{
    link_test::LogCapture log;
    owner.link = nullptr;  // the break leaves the link running
    start();
    device.unplug();
    ASSERT_TRUE(owner.wait_broken());
    const Bytes request = payload_of(12, 1);
    try {
        // With the device gone, a write throws the disconnect error, code 8, and logs which call
        // failed.
        frame_send(request.data(), &link, 12);
        ADD_FAILURE() << "no error";
    } catch (const valdraErrorBase& e) {
        EXPECT_EQ(e.disconnect, 1);
        EXPECT_EQ(e.code, 8u);
    }
    EXPECT_NE(log.text().find("   frame_send disconnect\r\n"), std::string::npos);
}

TEST_F(DeviceLinkTest, EveryErrorOfTheReaderThreadMarksTheConnectionBroken)
{
    struct Case {
        const char* name;
        std::function<void()> raise;
        const char* line;
    };
    // Each case is thrown from the owner's frame handler on the reader thread. Each must end the
    // reader, mark a break and log the exit line for its kind of error.
    const std::vector<Case> cases = {
        {"disconnect error", [] { throw valdraErrorDisconnect(nullptr); },
         "upstream_main exiting due to disconnect: ''"},
        {"disconnect error with a text, thrown as the base",
         [] { throw valdraErrorDisconnect(nullptr) << L"lost"; },
         "upstream_main exiting due to disconnect: 'lost'"},
        {"another error of the family", [] { throw j2534Error(nullptr, 19) << L"pins"; },
         "upstream_main exiting with exception: 'PassThru API error. Call GetErrString for details.'"},
        {"a standard exception", [] { throw std::runtime_error("bad frame"); },
         "upstream_main exiting with exception: 'bad frame'"},
        {"anything else", [] { throw 42; }, "upstream_main exiting with exception: 'unknown'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link_test::LogCapture log;
        FakeOwner case_owner;
        // A fresh link and owner per case, while the fixture's link stays unstarted. Each case
        // first waits for the previous case's link to let go of the device.
        cFIFO case_link(nullptr, case_owner);
        case_owner.link = &case_link;
        case_owner.on_frame = [&](const Bytes&) { c.raise(); };
        ASSERT_TRUE(device.wait_connected(false, bound));
        case_link.start(id());
        ASSERT_TRUE(device.wait_connected(true, bound));
        ASSERT_TRUE(device.send_frame(payload_of(4, 1)));
        ASSERT_TRUE(case_owner.wait_broken());
        case_link.join();
        EXPECT_EQ(case_link.running.load(), 0);
        EXPECT_NE(log.text().find(std::string(c.line) + "\r\n"), std::string::npos) << log.text();
    }
}

TEST_F(DeviceLinkTest, ASecondOpenOfTheDeviceIsRefused)
{
    start();
    FakeOwner other_owner;
    cFIFO other(nullptr, other_owner);
    try {
        // The device is already held by the fixture's link. The refusal is code 7 without a
        // disconnect and names the device path.
        other.start(id());
        ADD_FAILURE() << "opened twice";
    } catch (const valdraErrorBase& e) {
        EXPECT_EQ(e.code, 7u);
        EXPECT_EQ(e.disconnect, 0);
        EXPECT_EQ(to_narrow(e.text), "   !!Failed to open device at path '" + device.path() + "'");
    }
    EXPECT_EQ(other.running.load(), 0);
    // The first link is unharmed.
    ASSERT_TRUE(device.send_frame(payload_of(3, 1)));
    EXPECT_TRUE(owner.wait_frames(1));
}

TEST_F(DeviceLinkTest, AnAbsentDeviceCannotBeOpened)
{
    try {
        // An id with no device gives an empty path in the error text.
        link.start(L"USB\\VID_0000&PID_0000\\NOSUCHDEVICE0000");
        ADD_FAILURE() << "opened";
    } catch (const valdraErrorBase& e) {
        EXPECT_EQ(to_narrow(e.text), "   !!Failed to open device at path ''");
    }
    EXPECT_EQ(link.running.load(), 0);
}

TEST_F(DeviceLinkTest, StartWhileRunningIsRefusedAndLeavesOneReader)
{
    start();
    // The second start throws and `running` stays 1, and exactly one frame arriving shows there is
    // still only one reader.
    EXPECT_THROW(link.start(id()), valdraErrorBase);
    EXPECT_EQ(link.running.load(), 1);
    ASSERT_TRUE(device.send_frame(payload_of(5, 1)));
    ASSERT_TRUE(owner.wait_frames(1));
    EXPECT_EQ(owner.frames().size(), 1u);
}

TEST_F(DeviceLinkTest, StopAndStartAgainReopensTheDevice)
{
    // Frames accumulate on the device across rounds, so round n waits for n + 1 of them. Each
    // round waits for the device to be released before starting again.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        start();
        const Bytes request = payload_of(8, static_cast<uint8_t>(round));
        EXPECT_EQ(frame_send(request.data(), &link, 8), 12);
        ASSERT_TRUE(device.wait_for_frames(static_cast<size_t>(round + 1), bound));
        link.stop();
        ASSERT_TRUE(device.wait_connected(false, bound));
    }
    EXPECT_EQ(owner.broken(), 0);
}

namespace {

// Has the signature of the thread-creation entry and fails with `EAGAIN` without creating
// anything.
int refuse_thread(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)
{
    return EAGAIN;
}

// Makes thread creation fail for a scope.
class ThreadCreationRefused {
public:
    // Swaps the process-wide `create` entry, reached through a `const_cast`, for one that always
    // fails, and puts back the saved entry when the scope ends, so later tests create threads
    // again.
    ThreadCreationRefused() : functions_(const_cast<cThreadFunctions&>(pthreads())), saved_(functions_.create)
    {
        functions_.create = refuse_thread;
    }
    ~ThreadCreationRefused() { functions_.create = saved_; }

private:
    cThreadFunctions& functions_;
    decltype(cThreadFunctions::create) saved_;
};

} // namespace

TEST_F(DeviceLinkTest, AReaderThatCannotBeMadeLeavesTheLinkStoppedAndTheDeviceFree)
{
    {
        ThreadCreationRefused refused;
        try {
            link.start(id());
            ADD_FAILURE() << "started";
        } catch (const valdraErrorBase& e) {
            EXPECT_EQ(e.code, 7u);
            // The number in the text is the `EAGAIN` value that `refuse_thread` returns.
            EXPECT_EQ(to_narrow(e.text), "Failed to start the reader thread, error 11");
        }
    }
    // A failed thread start leaves both running flags at 0 and releases the device, so `join`
    // returns at once and a normal start then works.
    EXPECT_EQ(link.running.load(), 0);
    EXPECT_EQ(link.usb.running.load(), 0);
    EXPECT_TRUE(device.wait_connected(false, bound)) << "the device was released";
    link.join();  // nothing to wait for
    start();
    ASSERT_TRUE(device.send_frame(payload_of(2, 1)));
    EXPECT_TRUE(owner.wait_frames(1));
}

// A Bluetooth link opens nothing, so its stop closes nothing either: no socket's closing is logged.
TEST_F(DeviceLinkTest, BluetoothKindsOpenNothingAndFailOnTheFirstRead)
{
    for (uint32_t kind : {1u, 2u, 7u}) {
        SCOPED_TRACE(kind);
        link_test::LogCapture log;
        FakeOwner bt_owner;
        bt_owner.kind = kind;
        cFIFO bt_link(nullptr, bt_owner);
        bt_owner.link = &bt_link;
        // The start itself succeeds; the first read fails, giving a break. The simulated device
        // never sees a connection, and a send afterwards returns 0.
        bt_link.start(id());
        ASSERT_TRUE(bt_owner.wait_broken());
        bt_link.join();
        EXPECT_FALSE(device.connected());
        const Bytes request = payload_of(4, 1);
        EXPECT_EQ(frame_send(request.data(), &bt_link, 4), 0);
        bt_link.stop();
        const std::string text = log.text();
        for (const char* closing : {"BT shutdown error", "BT closesocket error", "socket connection closed"})
            EXPECT_EQ(text.find(closing), std::string::npos) << text;
    }
}

TEST_F(DeviceLinkTest, StatisticsOfTheLinkAndItsStream)
{
    std::wostringstream stopped;
    link.dump_stats(stopped);
    // A stopped link reports a single line.
    EXPECT_EQ(stopped.str(), L"  cFIFO is not running\n");

    start();
    const Bytes request = payload_of(6, 1);
    // 6 payload bytes become 10 on the wire.
    frame_send(request.data(), &link, 6); // 10 bytes out
    // 20 bytes in, the first read alone: a read of one byte counts too.
    const Bytes answer = vz::sim::slp_encode(payload_of(16, 2));
    ASSERT_EQ(answer.size(), 20u);
    ASSERT_TRUE(device.send_raw(answer.data(), 1));
    ASSERT_TRUE(link_test::eventually([&] { return link.usb.bytes_rx.load() == 1; }));
    ASSERT_TRUE(device.send_raw(answer.data() + 1, answer.size() - 1));
    ASSERT_TRUE(owner.wait_frames(1));
    std::wostringstream stream;
    link.usb.dump_stats(stream);
    EXPECT_EQ(stream.str(), L"  USB Serial port has seen:\n    Total bytes: 10 TX / 20 RX\n");

    std::wostringstream running;
    link.dump_stats(running);
    const std::wstring text = running.str();
    // `rfind` from position 0 tests that the text starts with these lines.
    EXPECT_EQ(text.rfind(L"  cFIFO is running\n  SLP line discipline has seen:\n", 0), 0u) << to_narrow(text);
    EXPECT_NE(text.find(L"  USB Serial port has seen:\n    Total bytes: 10 TX / 20 RX\n"), std::wstring::npos);
}

// The reader thread held inside the owner's handler of a frame until the test lets it go.
class HeldReader {
public:
    explicit HeldReader(FakeOwner& owner)
    {
        // The handler signals it is inside, then blocks the reader thread until `release` is
        // called.
        owner.on_frame = [this](const Bytes&) {
            inside_.set_value();
            released_.wait();
        };
    }
    // A promise's future may be taken only once, so this is called once per `HeldReader`.
    bool wait_inside() { return inside_.get_future().wait_for(bound) == std::future_status::ready; }
    void release() { release_.set_value(); }

private:
    std::promise<void> inside_;
    std::promise<void> release_;
    // Declared after `release_`, so that promise exists when this shared future is taken from it
    // during construction.
    std::shared_future<void> released_ = release_.get_future().share();
};

// What must not happen within this time is taken as not happening.
constexpr auto not_within = std::chrono::milliseconds(50);

TEST_F(DeviceLinkTest, DestroyingARunningLinkWaitsForItsReader)
{
    FakeOwner heap_owner;
    auto heap_link = std::make_unique<cFIFO>(nullptr, heap_owner);
    heap_owner.link = heap_link.get();
    HeldReader reader(heap_owner);
    ASSERT_TRUE(device.wait_connected(false, bound));
    heap_link->start(id());
    ASSERT_TRUE(device.wait_connected(true, bound));
    ASSERT_TRUE(device.send_frame(payload_of(2, 1)));
    ASSERT_TRUE(reader.wait_inside());
    // The reset runs on another thread. It must still be blocked after 50 ms while the reader is
    // held, and finish once the reader is released, leaving the device free and no break reported.
    auto destroying = std::async(std::launch::async, [&] { heap_link.reset(); });
    EXPECT_EQ(destroying.wait_for(not_within), std::future_status::timeout) << "destroyed under its reader";
    reader.release();
    ASSERT_EQ(destroying.wait_for(bound), std::future_status::ready);
    EXPECT_TRUE(device.wait_connected(false, bound));
    EXPECT_EQ(heap_owner.broken(), 0);
}

TEST_F(DeviceLinkTest, EveryConcurrentJoinWaitsForTheReaderToEnd)
{
    HeldReader reader(owner);
    start();
    ASSERT_TRUE(device.send_frame(payload_of(2, 1)));
    ASSERT_TRUE(reader.wait_inside());
    link.stop();
    // Two joins on one stopped link must both stay blocked while the reader is held, and both
    // return after it is released.
    auto first = std::async(std::launch::async, [&] { link.join(); });
    auto second = std::async(std::launch::async, [&] { link.join(); });
    EXPECT_EQ(first.wait_for(not_within), std::future_status::timeout);
    EXPECT_EQ(second.wait_for(not_within), std::future_status::timeout) << "a join returned under the reader";
    reader.release();
    EXPECT_EQ(first.wait_for(bound), std::future_status::ready);
    EXPECT_EQ(second.wait_for(bound), std::future_status::ready);
}

} // namespace
