/*
 * Tests the device-change subscription API against a temporary device folder. Each test registers
 * callbacks with subscribe_device_changes, then makes or removes socket nodes with
 * create_socket_node. It reads back what the callbacks recorded through a DeviceChangeLog, whose
 * wait_for returns once a count of entries has arrived or a timeout has passed. Every test
 * unsubscribes each id it got before its logs go out of scope, because the callbacks hold those
 * logs by reference.
 */
#include "platform/device_notifications.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "support/device_events.h"
#include "support/temp_environment.h"

namespace {

using namespace std::chrono_literals;
using vz::platform::DeviceChangeKind;
using vz::platform::subscribe_device_changes;
using vz::platform::unsubscribe_device_changes;
using vz::test::create_socket_node;
using vz::test::DeviceChangeLog;

// Gives each test a fresh TempEnvironment, whose device folder is where nodes are made and
// watched.
class DeviceNotificationsTest : public ::testing::Test {
protected:
    // Subscribes a callback that appends each change to the given log. The log is captured by
    // reference, so the caller must unsubscribe the returned id before the log is destroyed.
    uint64_t subscribe(DeviceChangeLog& log)
    {
        return subscribe_device_changes(
            [&log](DeviceChangeKind kind, const std::string& path) { log.add(kind, path); });
    }

    // Builds a full path inside this test's device folder, which is the form the callbacks report.
    std::string node(const std::string& name) const { return env.device_dir() + "/" + name; }

    vz::test::TempEnvironment env;
};

TEST_F(DeviceNotificationsTest, SocketNodesArriveAndLeaveWithTheirPaths)
{
    DeviceChangeLog log;
    uint64_t id = subscribe(log);
    EXPECT_NE(id, 0u);
    // Other files and folders are no device interfaces.
    std::ofstream(node("plain-file")) << "x";
    std::filesystem::create_directory(node("folder"));
    // Only this socket node should be reported, first as an arrival and, after the removal that
    // follows, as a removal.
    ASSERT_TRUE(create_socket_node(node("USB#VID_1A2B&PID_0C07#A")));
    std::filesystem::remove(node("USB#VID_1A2B&PID_0C07#A"));

    // wait_for may return fewer entries if its timeout passes, so the size is asserted before
    // anything is indexed.
    auto entries = log.wait_for(2);
    // Unsubscribing before the assertions keeps an early ASSERT return from leaving a callback
    // pointed at this log.
    unsubscribe_device_changes(id);
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[0], DeviceChangeLog::Entry(DeviceChangeKind::arrival, node("USB#VID_1A2B&PID_0C07#A")));
    EXPECT_EQ(entries[1], DeviceChangeLog::Entry(DeviceChangeKind::removal, node("USB#VID_1A2B&PID_0C07#A")));
}

TEST_F(DeviceNotificationsTest, EverySubscriberHearsAndUnsubscribedOnesDoNot)
{
    DeviceChangeLog first, second, gone;
    uint64_t a = subscribe(first);
    uint64_t b = subscribe(second);
    // This subscriber is dropped before any node exists, so it must hear nothing at all.
    uint64_t c = subscribe(gone);
    EXPECT_NE(a, b);
    unsubscribe_device_changes(c);
    ASSERT_TRUE(create_socket_node(node("dev")));
    // Both remaining subscribers get the same single arrival.
    EXPECT_EQ(first.wait_for(1).size(), 1u);
    EXPECT_EQ(second.wait_for(1).size(), 1u);
    unsubscribe_device_changes(a);
    unsubscribe_device_changes(b);
    // A zero wait returns at once with whatever was logged, which must be nothing.
    EXPECT_TRUE(gone.wait_for(1, 0ms).empty());
}

TEST_F(DeviceNotificationsTest, ACallbackMayUnsubscribeItself)
{
    DeviceChangeLog log;
    // The callback needs its own id, which is known only after subscribe_device_changes returns.
    // If a change fired first, get() on the shared future would block until set_value supplies it.
    std::promise<uint64_t> own_id;
    std::shared_future<uint64_t> id_future = own_id.get_future().share();
    uint64_t id = subscribe_device_changes([&, id_future](DeviceChangeKind kind, const std::string& path) {
        log.add(kind, path);
        unsubscribe_device_changes(id_future.get());
    });
    own_id.set_value(id);
    DeviceChangeLog witness; // subscribed after, so it hears the second node only after the first round
    uint64_t w = subscribe(witness);
    ASSERT_TRUE(create_socket_node(node("one")));
    ASSERT_TRUE(create_socket_node(node("two")));
    // Waiting for the witness to see both nodes gives the self-removing callback its chance at the
    // second node. By then it must have logged only the first.
    EXPECT_EQ(witness.wait_for(2).size(), 2u);
    unsubscribe_device_changes(w);
    EXPECT_EQ(log.wait_for(2, 0ms).size(), 1u);
}

TEST_F(DeviceNotificationsTest, FollowsTheDirectoryOfTheLatestSubscription)
{
    DeviceChangeLog before;
    // The subscription starts and ends at once; it exists only to place a watch on the fixture's
    // folder.
    unsubscribe_device_changes(subscribe(before)); // the watch now stands on the first folder

    vz::test::TempEnvironment other; // moves VZ_DEVICE_DIR
    DeviceChangeLog log;
    uint64_t id = subscribe(log);
    // A node in the earlier folder must not be reported once a later subscription has moved the
    // watch.
    ASSERT_TRUE(create_socket_node(node("old-folder")));
    ASSERT_TRUE(create_socket_node(other.device_dir() + "/new-folder"));
    auto entries = log.wait_for(1);
    unsubscribe_device_changes(id);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].second, other.device_dir() + "/new-folder");
}

TEST_F(DeviceNotificationsTest, AFolderMadeAfterTheSubscriptionIsWatchedOnceItExists)
{
    const std::string later = env.root() + "/later";
    // Points the device folder at a path that does not exist yet.
    setenv("VZ_DEVICE_DIR", later.c_str(), 1);
    DeviceChangeLog log;
    uint64_t id = subscribe(log);
    std::filesystem::create_directory(later);
    // The watch is retried every half second: keep adding devices until one is seen.
    std::vector<DeviceChangeLog::Entry> entries;
    // Up to 30 rounds of 100ms each span several half-second retries, and a new node is made each
    // round because a node made before the watch starts is not reported.
    for (int i = 0; i < 30 && entries.empty(); ++i) {
        ASSERT_TRUE(create_socket_node(later + "/dev" + std::to_string(i)));
        entries = log.wait_for(1, 100ms);
    }
    unsubscribe_device_changes(id);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].first, DeviceChangeKind::arrival);
}

} // namespace
