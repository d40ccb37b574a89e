/*
 * Tests `UsbDevice`, the platform's device-name and lookup functions, and `WakeableStream` against
 * simulated devices whose socket nodes sit in a temporary folder. Each fixture test points
 * `VZ_DEVICE_DIR` at that folder and plugs `SimDevice` instances into it. The tests then check
 * listing, lookup by instance id, exclusive open, transfer of bytes both ways, wake-ups from
 * `stop` and `close`, unplug during a read, and control codes sent on their own connection.
 * `UnansweringNode` supplies nodes that stay silent, hang up or never accept, so each timeout
 * bound and the `ENODEV` path can be checked.
 */
#include "platform/usb_device.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "sim/device_folder.h"
#include "sim/sim_device.h"
#include "support/unanswering_node.h"
#include "support/wait_bound.h"

using namespace std::chrono_literals;
using vz::platform::UsbDevice;
using vz::sim::Frame;
using vz::sim::SimDevice;
using vz::sim::SimDeviceOptions;
using vz::test::UnansweringNode;

namespace {

using vz::test::wait_bound;

// SetUp makes every platform lookup in a fixture test read the temporary folder; TearDown unsets
// the variable so the next test sees the build default again.
class UsbDeviceTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("VZ_DEVICE_DIR", folder.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("VZ_DEVICE_DIR"); }

    // Builds options with the given serial and an empty second field.
    SimDeviceOptions serial(const std::string& s) { return SimDeviceOptions{s, ""}; }

    // Constructed before SetUp runs, so `path()` is already valid when the variable is set.
    vz::sim::SimDeviceFolder folder;
};

TEST(UsbDeviceNames, InstanceIdAndFileNameMapBackslashToHash)
{
    // Each backslash in the instance id becomes '#' in the file name and back, so this id maps to
    // the name on the next line.
    const std::wstring id = L"USB\\VID_1A2B&PID_0C07\\QZ7SIM0000123456";
    EXPECT_EQ(vz::platform::device_interface_file_name(id), "USB#VID_1A2B&PID_0C07#QZ7SIM0000123456");
    EXPECT_EQ(vz::platform::instance_id_from_file_name("USB#VID_1A2B&PID_0C07#QZ7SIM0000123456"), id);
    // Bytes above 0x7F survive both ways.
    EXPECT_EQ(vz::platform::instance_id_from_file_name("\xE9#x"), L"\u00E9\\x");
    EXPECT_EQ(vz::platform::device_interface_file_name(L"\u00E9\\x"), "\xE9#x");
}

TEST(UsbDeviceNames, HardwareIdIsTheBuildSetting)
{
    // Prefixing `L""` makes the concatenated build-setting literal a wide string.
    EXPECT_EQ(vz::platform::device_hardware_id(), std::wstring(L"" VZ_DEVICE_HARDWARE_ID));
}

TEST(UsbDeviceNames, DirectoryComesFromTheEnvironmentOrTheBuild)
{
    ::unsetenv("VZ_DEVICE_DIR");
    // With the variable unset, the directory is the build setting.
    EXPECT_EQ(vz::platform::device_interface_directory(), VZ_DEVICE_INTERFACE_CLASS);
    ::setenv("VZ_DEVICE_DIR", "/tmp/elsewhere", 1);
    EXPECT_EQ(vz::platform::device_interface_directory(), "/tmp/elsewhere");
    ::unsetenv("VZ_DEVICE_DIR");
}

// Node b is created first but a is plugged first; the list must still hold a first, whose serial
// ends in 1, and then b.
TEST_F(UsbDeviceTest, ListsOnlySocketNodesWithTheirInstanceIds)
{
    SimDevice b(folder.path(), serial("QZ7SIM0000000002"));
    SimDevice a(folder.path(), serial("QZ7SIM0000000001"));
    a.plug();
    b.plug();
    // A regular file with a device-style name must be skipped, because only socket nodes count.
    std::ofstream(folder.path() + "/USB#VID_1A2B&PID_0C07#NOTASOCKET000000") << "x";

    const auto found = vz::platform::list_device_interfaces();
    ASSERT_EQ(found.size(), 2u);
    // The instance id is rebuilt from the hardware id and the serial, joined by backslashes.
    EXPECT_EQ(found[0].instance_id, std::wstring(L"USB\\" VZ_DEVICE_HARDWARE_ID L"\\QZ7SIM0000000001"));
    EXPECT_EQ(found[0].path, a.path());
    EXPECT_EQ(found[1].path, b.path());

    // Unplugging removes b's node, so one interface is left.
    b.unplug();
    EXPECT_EQ(vz::platform::list_device_interfaces().size(), 1u);
}

TEST_F(UsbDeviceTest, MissingDirectoryListsNothing)
{
    ::setenv("VZ_DEVICE_DIR", "/tmp/vz-no-such-directory-here", 1);
    EXPECT_TRUE(vz::platform::list_device_interfaces().empty());
}

TEST_F(UsbDeviceTest, FindsAnInterfaceByInstanceId)
{
    SimDevice device(folder.path());
    device.plug();
    // Widens the narrow instance id one byte per character.
    const std::wstring id(device.instance_id().begin(), device.instance_id().end());
    const auto found = vz::platform::find_device_interface(id);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->path, device.path());
    // Lookup needs an exact match: a longer id finds nothing.
    EXPECT_FALSE(vz::platform::find_device_interface(id + L"X").has_value());
    device.unplug();
    EXPECT_FALSE(vz::platform::find_device_interface(id).has_value());
}

TEST_F(UsbDeviceTest, OpenIsExclusive)
{
    SimDevice device(folder.path());
    device.plug();
    UsbDevice first;
    ASSERT_TRUE(first.open(device.path()));
    // Waits until the simulator has seen the first connection, so the second open meets a held
    // device and fails with `EBUSY`.
    ASSERT_TRUE(device.wait_connected(true, wait_bound));

    UsbDevice second;
    EXPECT_FALSE(second.open(device.path()));
    EXPECT_EQ(second.last_error(), EBUSY);
    EXPECT_FALSE(second.is_open());

    first.close();
    // Waits for the simulator to see the disconnect before reopening; otherwise the device could
    // still count as held.
    ASSERT_TRUE(device.wait_connected(false, wait_bound));
    EXPECT_TRUE(second.open(device.path()));
}

TEST_F(UsbDeviceTest, OpenFailsWithoutANodeOrAnAnswer)
{
    UsbDevice device;
    // A path with no node fails at once with `ENOENT`.
    EXPECT_FALSE(device.open(folder.path() + "/absent"));
    EXPECT_EQ(device.last_error(), ENOENT);

    // A node that accepts connections but never answers.
    UnansweringNode silent(folder.path() + "/silent", UnansweringNode::Kind::silent);
    ASSERT_TRUE(silent.ready());
    // The 50 ms bound turns a silent node into `ETIMEDOUT` instead of a hang.
    EXPECT_FALSE(device.open(silent.path(), 50));
    EXPECT_EQ(device.last_error(), ETIMEDOUT);
}

// A device that hangs up before it answers is gone (ENODEV), whatever error the caller saw before:
// an open, a query and a control code each fail with it.
TEST_F(UsbDeviceTest, ANodeThatHangsUpBeforeItAnswersIsAFailureWithItsOwnError)
{
    UnansweringNode hanging(folder.path() + "/hanging", UnansweringNode::Kind::hangs_up);
    ASSERT_TRUE(hanging.ready());
    UsbDevice device;
    // errno is cleared before each call, so `ENODEV` must come from the hang-up itself and not
    // from an earlier failure.
    errno = 0;
    EXPECT_FALSE(device.open(hanging.path(), 1000));
    EXPECT_EQ(device.last_error(), ENODEV);
    EXPECT_FALSE(device.is_open());
    errno = 0;
    EXPECT_EQ(vz::platform::query_device(hanging.path(), 1000), ENODEV);
    errno = 0;
    // Asks for the serial with room for 64 output bytes and a 1000 ms bound.
    const auto result = vz::platform::device_control(hanging.path(), vz::platform::serial_number_control_code, 64, 1000);
    EXPECT_FALSE(result.delivered);
    EXPECT_EQ(result.error, ENODEV);
}

TEST_F(UsbDeviceTest, ConnectToANodeThatNeverAcceptsIsBoundedToo)
{
    UnansweringNode hung(folder.path() + "/hung", UnansweringNode::Kind::never_accepts);
    ASSERT_TRUE(hung.ready());
    UsbDevice device;
    // Both calls run on their own threads so that a missing bound shows as a `wait_for` timeout
    // instead of blocking the test.
    auto opening = std::async(std::launch::async, [&] { return device.open(hung.path(), 100); });
    auto controlling = std::async(std::launch::async, [&] {
        return vz::platform::device_control(hung.path(), vz::platform::serial_number_control_code, 64, 100);
    });
    // The timing results are recorded before the node is closed and checked only afterwards, so a
    // failing case still releases the blocked threads before `get`.
    const bool opened_in_time = opening.wait_for(wait_bound) == std::future_status::ready;
    const bool controlled_in_time = controlling.wait_for(wait_bound) == std::future_status::ready;
    // Without a bound the connects wait until the node goes.
    hung.close();
    EXPECT_TRUE(opened_in_time);
    EXPECT_TRUE(controlled_in_time);
    EXPECT_FALSE(opening.get());
    EXPECT_EQ(device.last_error(), ETIMEDOUT);
    const auto result = controlling.get();
    EXPECT_FALSE(result.delivered);
    EXPECT_EQ(result.error, ETIMEDOUT);
}

TEST_F(UsbDeviceTest, BytesTravelBothWays)
{
    SimDevice device(folder.path());
    device.plug();
    UsbDevice usb;
    ASSERT_TRUE(usb.open(device.path()));
    ASSERT_TRUE(device.wait_connected(true, wait_bound));

    // A frame larger than a socket's single write, sent whole.
    Frame payload(vz::sim::library_frame_max);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i * 7);
    const Frame wire = vz::sim::slp_encode(payload);
    // `write` must report the full encoded length, even though the frame is larger than one socket
    // write.
    EXPECT_EQ(usb.write(wire.data(), wire.size()), static_cast<long>(wire.size()));
    ASSERT_TRUE(device.wait_for_frames(1, wait_bound));
    EXPECT_EQ(device.frames_received()[0], payload);

    const Frame reply = {1, 2, 3, 4, 5};
    ASSERT_TRUE(device.send_frame(reply));
    uint8_t buffer[100] = {};
    size_t got = 0;
    // `read` may return the reply in pieces. The loop expects the encoded 5-byte frame to be 9
    // bytes, and the comparison below confirms this.
    while (got < reply.size() + 4) {
        const long n = usb.read(buffer + got, sizeof buffer - got);
        ASSERT_GT(n, 0);
        got += static_cast<size_t>(n);
    }
    EXPECT_EQ(Frame(buffer, buffer + got), vz::sim::slp_encode(reply));
}

TEST_F(UsbDeviceTest, ReadReturnsAtMostTheReadLimit)
{
    SimDevice device(folder.path());
    device.plug();
    UsbDevice usb;
    ASSERT_TRUE(usb.open(device.path()));
    ASSERT_TRUE(device.wait_connected(true, wait_bound));
    // 20000 bytes with at most 8192 per read need at least three reads.
    const std::vector<uint8_t> bytes(20000, 0xAB);
    ASSERT_TRUE(device.send_raw(bytes.data(), bytes.size()));
    std::vector<uint8_t> buffer(20000);
    size_t got = 0;
    while (got < bytes.size()) {
        // Each read lands at the buffer start because only the counts are checked.
        const long n = usb.read(buffer.data(), buffer.size());
        ASSERT_GT(n, 0);
        EXPECT_LE(n, 8192);
        got += static_cast<size_t>(n);
    }
}

// After `stop`, a blocked read and every later read or write return 0. Only after `close` do they
// return -1.
TEST_F(UsbDeviceTest, StopWakesABlockedReadAndLaterCalls)
{
    SimDevice device(folder.path());
    device.plug();
    UsbDevice usb;
    ASSERT_TRUE(usb.open(device.path()));
    uint8_t buffer[16];
    // The read starts without `wait_connected`, so `stop` may reach it before or while it blocks.
    auto pending = std::async(std::launch::async, [&] { return usb.read(buffer, sizeof buffer); });
    usb.stop();
    ASSERT_EQ(pending.wait_for(wait_bound), std::future_status::ready);
    EXPECT_EQ(pending.get(), 0);
    EXPECT_EQ(usb.read(buffer, sizeof buffer), 0);
    EXPECT_EQ(usb.write(buffer, sizeof buffer), 0);
    usb.close();
    EXPECT_EQ(usb.read(buffer, sizeof buffer), -1);
    EXPECT_EQ(usb.write(buffer, sizeof buffer), -1);
}

// A write that the socket takes at once waits for nothing: not for the socket to drain to the mark at
// which poll calls it writable again, which a peer that reads late would make the writer wait for.
TEST(WakeableStream, AWriteTheSocketTakesDoesNotWaitForItToDrain)
{
    int pair[2];
    // The peer end is never read, so whatever `pair[0]` sends stays queued.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const int peer = pair[1];
    vz::platform::WakeableStream stream;
    ASSERT_TRUE(stream.adopt(pair[0]));
    // The peer reads nothing: fill the socket until poll no longer calls it writable.
    const uint8_t chunk[512] = {};
    // Sends 512-byte chunks without blocking until poll stops reporting `POLLOUT`.
    for (;;) {
        pollfd p{pair[0], POLLOUT, 0};
        ASSERT_GE(::poll(&p, 1, 0), 0);
        if ((p.revents & POLLOUT) == 0)
            break;
        ASSERT_EQ(::send(pair[0], chunk, sizeof chunk, MSG_DONTWAIT | MSG_NOSIGNAL),
                  static_cast<ssize_t>(sizeof chunk));
    }
    const uint8_t small[16] = {1, 2, 3};
    auto written = std::async(std::launch::async, [&] { return stream.write(small, sizeof small); });
    const bool in_time = written.wait_for(wait_bound) == std::future_status::ready;
    stream.stop();
    EXPECT_TRUE(in_time);
    // If the write hung, `stop` released it and it returns 0. The expectation then still matches,
    // and only `in_time` reports the failure.
    EXPECT_EQ(written.get(), in_time ? static_cast<long>(sizeof small) : 0);
    stream.close();
    ::close(peer);
}

TEST_F(UsbDeviceTest, CloseWaitsForABlockedReadToLeave)
{
    SimDevice device(folder.path());
    device.plug();
    UsbDevice usb;
    ASSERT_TRUE(usb.open(device.path()));
    uint8_t buffer[16];
    // The read may not have started before `close` runs.
    auto pending = std::async(std::launch::async, [&] { return usb.read(buffer, sizeof buffer); });
    usb.close();
    EXPECT_FALSE(usb.is_open());
    ASSERT_EQ(pending.wait_for(wait_bound), std::future_status::ready);
    // Stopped before it began, or woken while it waited; never a read on a closed descriptor.
    EXPECT_LE(pending.get(), 0);
}

TEST_F(UsbDeviceTest, UnplugFailsAPendingRead)
{
    SimDevice device(folder.path());
    device.plug();
    UsbDevice usb;
    ASSERT_TRUE(usb.open(device.path()));
    ASSERT_TRUE(device.wait_connected(true, wait_bound));
    uint8_t buffer[16];
    auto pending = std::async(std::launch::async, [&] { return usb.read(buffer, sizeof buffer); });
    // Unplugging removes the device under a pending read, which must fail with -1 and `ENODEV`.
    // Later writes fail too.
    device.unplug();
    ASSERT_EQ(pending.wait_for(wait_bound), std::future_status::ready);
    EXPECT_EQ(pending.get(), -1);
    EXPECT_EQ(usb.last_error(), ENODEV);
    EXPECT_EQ(usb.write(buffer, sizeof buffer), -1);
}

TEST_F(UsbDeviceTest, SerialControlCode)
{
    SimDevice device(folder.path(), serial("QZ7SIM000000ABCD"));
    device.plug();
    // Per case: the control code, the output room offered, the expected status and the expected
    // output length.
    struct Case {
        uint32_t code;
        uint32_t output_size;
        uint32_t status;
        size_t length;
    };
    // With 64 or 32 bytes of room the serial fits, giving 32 bytes and status 0. With 16 bytes the
    // status is 122 and there is no output. An unknown code gives status 1.
    const Case cases[] = {
        {vz::platform::serial_number_control_code, 64, 0, 32},
        {vz::platform::serial_number_control_code, 32, 0, 32},
        {vz::platform::serial_number_control_code, 16, 122, 0},
        {0x12345678, 64, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output_size);
        const auto result = vz::platform::device_control(device.path(), c.code, c.output_size);
        ASSERT_TRUE(result.delivered);
        EXPECT_EQ(result.status, c.status);
        ASSERT_EQ(result.output.size(), c.length);
        // The 16-character serial comes back as two bytes per character, the character and then a
        // zero, which makes 32 bytes.
        for (size_t i = 0; i < c.length / 2; ++i) {
            EXPECT_EQ(result.output[2 * i], static_cast<uint8_t>("QZ7SIM000000ABCD"[i]));
            EXPECT_EQ(result.output[2 * i + 1], 0);
        }
    }
}

TEST_F(UsbDeviceTest, ControlCodeWorksBesideTheDataConnection)
{
    SimDevice device(folder.path());
    device.plug();
    UsbDevice usb;
    ASSERT_TRUE(usb.open(device.path()));
    // The control code goes over its own connection while `usb` holds the data connection, and it
    // is still delivered.
    const auto result = vz::platform::device_control(device.path(), vz::platform::serial_number_control_code, 64);
    EXPECT_TRUE(result.delivered);
    EXPECT_EQ(result.output.size(), 32u);
    // A missing node means the control code is not delivered at all.
    EXPECT_FALSE(vz::platform::device_control(folder.path() + "/absent", 0, 64).delivered);
}

} // namespace
