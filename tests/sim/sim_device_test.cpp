#include "sim/sim_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "platform/usb_device.h"
#include "passthru/protocol/wire_protocol.h"
#include "sim/device_folder.h"
#include "sim/device_frames.h"
#include "support/wait_bound.h"

using namespace std::chrono_literals;
using vz::platform::UsbDevice;
using vz::sim::Frame;
using vz::sim::SimDevice;

namespace {

using vz::test::wait_bound;

class SimDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        device.plug();
        ASSERT_TRUE(usb.open(device.path()));
        ASSERT_TRUE(device.wait_connected(true, wait_bound));
    }

    // Reads from the library's side until `length` bytes came.
    Frame read_bytes(size_t length)
    {
        Frame got(length);
        size_t done = 0;
        while (done < length) {
            const long n = usb.read(got.data() + done, length - done);
            if (n <= 0)
                return {};
            done += static_cast<size_t>(n);
        }
        return got;
    }

    vz::sim::SimDeviceFolder folder;
    SimDevice device{folder.path()};
    UsbDevice usb;
};

} // namespace

TEST_F(SimDeviceTest, InstanceIdNamesTheHardwareAndSerial)
{
    EXPECT_EQ(device.instance_id(), "USB\\" VZ_DEVICE_HARDWARE_ID "\\QZ7SIM0000000001");
    EXPECT_EQ(device.path(), folder.path() + "/USB#" VZ_DEVICE_HARDWARE_ID "#QZ7SIM0000000001");
}

TEST_F(SimDeviceTest, LogsEveryFrameReceivedInOrder)
{
    Frame batch;
    std::vector<Frame> sent;
    for (uint8_t i = 1; i <= 5; ++i) {
        sent.push_back(Frame(12 + i, i));
        const Frame wire = vz::sim::slp_encode(sent.back());
        batch.insert(batch.end(), wire.begin(), wire.end());
    }
    const uint8_t garbage = 0x42;
    ASSERT_EQ(usb.write(&garbage, 1), 1);
    ASSERT_EQ(usb.write(batch.data(), batch.size()), static_cast<long>(batch.size()));
    ASSERT_TRUE(device.wait_for_frames(5, wait_bound));
    EXPECT_EQ(device.frames_received(), sent);
    EXPECT_EQ(device.out_of_sync(), 1u);
    device.clear_frames_received();
    EXPECT_EQ(device.frame_count(), 0u);
}

TEST_F(SimDeviceTest, SendsFramesOfOneTo6144Bytes)
{
    struct Case {
        size_t length;
        bool sent;
    };
    for (const Case c : {Case{1, true}, Case{6144, true}, Case{0, false}, Case{6145, false}}) {
        SCOPED_TRACE(c.length);
        const Frame payload(c.length, 0x5A);
        ASSERT_EQ(device.send_frame(payload), c.sent);
        if (c.sent) {
            EXPECT_EQ(read_bytes(c.length + 4), vz::sim::slp_encode(payload));
        }
    }
    const uint8_t raw[] = {9, 8, 7};
    ASSERT_TRUE(device.send_raw(raw, sizeof raw));
    EXPECT_EQ(read_bytes(3), Frame(raw, raw + 3));
}

TEST_F(SimDeviceTest, FrameHandlerAnswersOnTheDeviceThread)
{
    device.set_frame_handler([](SimDevice& d, const Frame& frame) {
        Frame reply = frame;
        reply[0] ^= 0xFF;
        d.send_frame(reply);
    });
    const Frame request = {0x10, 0x20, 0x30};
    const Frame wire = vz::sim::slp_encode(request);
    ASSERT_EQ(usb.write(wire.data(), wire.size()), static_cast<long>(wire.size()));
    EXPECT_EQ(read_bytes(7), vz::sim::slp_encode(Frame{0xEF, 0x20, 0x30}));
}

// A fixture that clears its handler and goes must not be called after: clearing waits for the call
// under way, however long it takes.
TEST_F(SimDeviceTest, ReplacingTheHandlerWaitsForItsCallUnderWay)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, released = false, returned = false;
    device.set_frame_handler([&](SimDevice&, const Frame&) {
        std::unique_lock<std::mutex> guard(mutex);
        entered = true;
        changed.notify_all();
        // A slow handler: it ends when the test releases it, or after a while.
        changed.wait_for(guard, 200ms, [&] { return released; });
        returned = true;
    });
    const Frame wire = vz::sim::slp_encode(Frame{1, 2, 3});
    ASSERT_EQ(usb.write(wire.data(), wire.size()), static_cast<long>(wire.size()));
    {
        std::unique_lock<std::mutex> guard(mutex);
        ASSERT_TRUE(changed.wait_for(guard, wait_bound, [&] { return entered; }));
    }
    device.set_frame_handler({});
    {
        std::lock_guard<std::mutex> guard(mutex);
        EXPECT_TRUE(returned);
        released = true;
    }
    changed.notify_all();
    // The serving thread ends before the handler's state goes, whatever the handler did.
    device.unplug();
}

TEST_F(SimDeviceTest, SecondOpenIsBusyUntilTheFirstCloses)
{
    UsbDevice second;
    EXPECT_FALSE(second.open(device.path()));
    EXPECT_EQ(second.last_error(), EBUSY);
    usb.close();
    ASSERT_TRUE(device.wait_connected(false, wait_bound));
    EXPECT_TRUE(second.open(device.path()));
}

// A host that closes with bytes the device has not read yet and opens again at once: the device is
// free, as a device whose handle was closed is.
TEST_F(SimDeviceTest, AHostThatClosesAndOpensAgainAtOnceIsNotBusy)
{
    // More than the device reads at a time, so that bytes are still unread when the host is gone.
    const Frame bytes(512 * 1024, 0xA5);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        for (size_t done = 0; done < bytes.size();) {
            const long n = usb.write(bytes.data() + done, bytes.size() - done);
            ASSERT_GT(n, 0);
            done += static_cast<size_t>(n);
        }
        usb.close();
        ASSERT_TRUE(usb.open(device.path())) << usb.last_error();
    }
}

TEST_F(SimDeviceTest, UnplugRemovesTheNodeAndReplugServesTheSameId)
{
    device.unplug();
    EXPECT_FALSE(device.plugged());
    EXPECT_FALSE(device.connected());
    uint8_t buffer[8];
    EXPECT_EQ(usb.read(buffer, sizeof buffer), -1);
    EXPECT_FALSE(vz::platform::UsbDevice().open(device.path()));
    EXPECT_FALSE(device.send_frame(Frame{1}));

    device.plug();
    ASSERT_TRUE(usb.open(device.path()));
    ASSERT_TRUE(device.wait_connected(true, wait_bound));
    ASSERT_TRUE(device.send_frame(Frame{1, 2}));
    EXPECT_EQ(read_bytes(6), vz::sim::slp_encode(Frame{1, 2}));
}

TEST(SimDevices, SeveralServeOneFolder)
{
    vz::sim::SimDeviceFolder folder;
    SimDevice a(folder.path(), {"QZ7SIM0000000001", ""});
    SimDevice b(folder.path(), {"QZ7SIM0000000002", ""});
    a.plug();
    b.plug();
    UsbDevice ua;
    UsbDevice ub;
    EXPECT_TRUE(ua.open(a.path()));
    EXPECT_TRUE(ub.open(b.path()));
    const auto serial_b = vz::platform::device_control(b.path(), vz::platform::serial_number_control_code, 64);
    ASSERT_EQ(serial_b.output.size(), 32u);
    EXPECT_EQ(serial_b.output[30], '2');
}

TEST(SimDevices, WithoutTheFrameLogTheHandlerStillSeesEveryFrame)
{
    vz::sim::SimDeviceFolder folder;
    vz::sim::SimDeviceOptions options;
    options.log_frames = false;
    SimDevice device(folder.path(), options);
    std::mutex mutex;
    std::condition_variable seen;
    size_t handled = 0;
    device.set_frame_handler([&](SimDevice&, const Frame&) {
        std::lock_guard<std::mutex> guard(mutex);
        ++handled;
        seen.notify_all();
    });
    device.plug();
    UsbDevice usb;
    ASSERT_TRUE(usb.open(device.path()));
    const Frame wire = vz::sim::slp_encode(Frame{1, 2, 3});
    ASSERT_EQ(usb.write(wire.data(), wire.size()), static_cast<long>(wire.size()));
    std::unique_lock<std::mutex> guard(mutex);
    ASSERT_TRUE(seen.wait_for(guard, wait_bound, [&] { return handled == 1; }));
    EXPECT_EQ(device.frame_count(), 0u);
}

// A host that does not read loses the bus traffic sent to it, and is told of it channel by channel;
// what its requests wait for, replies and transmit reports, reaches it all the same.
TEST(SimDevices, AHostThatDoesNotReadLosesOnlyBusTrafficAndIsToldOfIt)
{
    vz::sim::SimDeviceFolder folder;
    vz::sim::SimDeviceOptions options;
    options.output_queue_max = 4096;
    options.stall_limit = 20ms;
    SimDevice device(folder.path(), options);
    device.plug();
    UsbDevice usb;
    ASSERT_TRUE(usb.open(device.path()));
    ASSERT_TRUE(device.wait_connected(true, wait_bound));

    constexpr cValdraAddress a{1, 5}, b{1, 6};
    const uint8_t data[] = {0, 0, 1, 0x23, 1, 2, 3, 4, 5, 6, 7, 8};
    const Frame traffic_a = vz::sim::inbound_data_frame(a, 0, 1, data, sizeof data);
    const Frame traffic_b = vz::sim::inbound_data_frame(b, 0, 1, data, sizeof data);
    wire::cWireHeader request;
    request.source = wire::pc_address;
    request.destination = wire::main_board;
    request.command = wire::cGetValue;
    request.maj_tid = 9;
    const Frame reply = vz::sim::reply_frame(request, 0);
    const Frame done = vz::sim::indication_frame(a, wire::iMsgTxDone, 0, 1, 10);
    const auto report = [](cValdraAddress at) { return vz::sim::indication_frame(at, wire::iMsgRxQueueOvflw, 0); };

    // The queue fills, and once the host has taken nothing for the stall limit, traffic goes.
    size_t sent = 0;
    while (device.send_frame(traffic_a))
        ASSERT_LT(++sent, 100000u);
    EXPECT_EQ(device.frames_dropped(), 1u);
    // The report queued for channel a covers its next losses while nothing follows it.
    EXPECT_FALSE(device.send_frame(traffic_a));
    // The device's own report of a periodic message sent is traffic too.
    EXPECT_FALSE(device.send_frame(vz::sim::indication_frame(b, wire::iMsgTxDonePeriodic, 0, 7)));
    // In one burst: the reply and the transmit report go, the traffic around them is reported again.
    Frame burst;
    for (const Frame* f : {&traffic_a, &reply, &done, &traffic_b}) {
        const Frame encoded = vz::sim::slp_encode(*f);
        burst.insert(burst.end(), encoded.begin(), encoded.end());
    }
    EXPECT_FALSE(device.send_raw(burst.data(), burst.size()));
    EXPECT_EQ(device.frames_dropped(), 5u);

    // The host reads again: what fitted, then the rest in order, and the next frame as usual. A frame
    // that does not come ends the reads at the bound (the stream is stopped) rather than hanging.
    std::promise<void> read_all;
    const auto bound = std::async(std::launch::async, [&usb, done = read_all.get_future()] {
        if (done.wait_for(wait_bound) != std::future_status::ready)
            usb.stop();
    });
    struct Done {
        std::promise<void>& promise;
        ~Done() { promise.set_value(); }
    } reads_end{read_all};
    std::vector<Frame> got;
    vz::sim::SlpFrameCutter cutter(vz::sim::device_frame_max);
    const auto read_until = [&](size_t count) {
        while (got.size() < count) {
            uint8_t buffer[8192];
            const long n = usb.read(buffer, sizeof buffer);
            if (n <= 0)
                return;
            cutter.feed(buffer, static_cast<size_t>(n), [&](Frame&& f) { got.push_back(std::move(f)); });
        }
    };
    const std::vector<Frame> after_fill = {report(a), report(b), reply, done, report(a), report(b)};
    read_until(sent + after_fill.size());
    ASSERT_EQ(got.size(), sent + after_fill.size());
    EXPECT_EQ(std::count(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(sent), traffic_a),
              static_cast<std::ptrdiff_t>(sent));
    EXPECT_EQ(std::vector<Frame>(got.begin() + static_cast<std::ptrdiff_t>(sent), got.end()), after_fill);
    ASSERT_TRUE(device.send_frame(traffic_b));
    read_until(got.size() + 1);
    EXPECT_EQ(got.back(), traffic_b);
    EXPECT_EQ(device.frames_dropped(), 5u);
}
