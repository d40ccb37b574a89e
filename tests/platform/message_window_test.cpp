/*
 * Tests MessageWindow, whose queue accepts post_message and post_text_message from any thread
 * through a window handle. Handlers registered with on_message run on the thread that calls
 * run_modal or run_modal_for. end_modal sets the value that loop returns, even when it is called
 * before the loop starts. Messages with no handler are dropped, and messages still queued when a
 * loop ends wait for the next loop. After register_device_changes, a window receives
 * kMessageDeviceChange messages with the change kind in wparam and the node's path in device_path,
 * fed by the same socket nodes and simulated device the device tests use.
 */
#include "platform/message_window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "sim/sim_device.h"
#include "support/device_events.h"
#include "support/temp_environment.h"

namespace {

using vz::platform::kDeviceArrival;
using vz::platform::kDeviceRemoveComplete;
using vz::platform::kMessageDeviceChange;
using vz::platform::Message;
using vz::platform::MessageWindow;
using vz::platform::post_message;
using vz::platform::post_text_message;
using vz::platform::WindowHandle;
using vz::test::create_socket_node;

// Test-only message ids; they only need to differ from one another and from the unhandled 0x999
// posted below.
constexpr uint32_t kWork = 0x401;
constexpr uint32_t kStop = 0x402;
constexpr uint32_t kText = 0x403;
// A bound for timed loops that a handler is expected to end well before it passes.
constexpr uint32_t kLongEnough = 5000;

TEST(MessageWindow, PostsFromManyThreadsAreHandledInOrderOnTheLoopThread)
{
    MessageWindow window;
    constexpr int kSenders = 4, kEach = 200;
    std::vector<std::vector<intptr_t>> seen(kSenders);
    std::vector<std::thread::id> handler_threads;
    int handled = 0;
    // wparam carries the sender's number and lparam its count. The handler runs only on the loop
    // thread, so the vectors need no lock, and the last of the 800 messages ends the loop with 42.
    window.on_message(kWork, [&](Message& m) {
        seen[m.wparam].push_back(m.lparam);
        handler_threads.push_back(std::this_thread::get_id());
        if (++handled == kSenders * kEach)
            window.end_modal(42);
        return 0;
    });
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s)
        senders.emplace_back([&, s] {
            for (int i = 0; i < kEach; ++i)
                EXPECT_TRUE(post_message(window.handle(), kWork, s, i));
        });
    // The loop runs while the senders post, and it returns the value given to end_modal.
    EXPECT_EQ(window.run_modal_for(kLongEnough), 42);
    for (auto& t : senders)
        t.join();
    for (const auto& list : seen) {
        ASSERT_EQ(list.size(), size_t(kEach));
        // Each sender's messages are handled in the order that sender posted them.
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ(list[i], i);
    }
    // Every handler call ran on the thread that ran the loop.
    for (auto id : handler_threads)
        EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(MessageWindow, MessagesPostedBeforeTheLoopWaitForItAndUnhandledOnesAreDropped)
{
    MessageWindow window;
    std::vector<uint32_t> order;
    window.on_message(kWork, [&](Message& m) { order.push_back(m.id); return 0; });
    window.on_message(kStop, [&](Message& m) {
        order.push_back(m.id);
        window.end_modal(m.lparam);
        return 0;
    });
    // These four posts all happen before any loop runs, so they wait in the queue.
    post_message(window.handle(), kWork);
    post_message(window.handle(), 0x999); // no handler
    post_message(window.handle(), kStop, 0, -7);
    post_message(window.handle(), kWork); // stays queued for the next loop
    // The loop handles kWork, drops 0x999 and ends at kStop with its lparam, leaving the last
    // kWork queued.
    EXPECT_EQ(window.run_modal(), -7);
    EXPECT_EQ(order, (std::vector<uint32_t>{kWork, kStop}));
    window.end_modal(1);
    EXPECT_EQ(window.run_modal(), 1); // an end before the loop is kept, not lost: it returns at once
    // The loop that returned at once from the earlier end handled nothing, not even the queued
    // kWork.
    EXPECT_EQ(order.size(), 2u);
    post_message(window.handle(), kStop, 0, 3);
    // This loop first handles the kWork left from the first loop, then ends at the new kStop with
    // 3.
    EXPECT_EQ(window.run_modal(), 3);
    EXPECT_EQ(order, (std::vector<uint32_t>{kWork, kStop, kWork, kStop}));
}

TEST(MessageWindow, TimedLoopGivesUpWhenNothingEndsIt)
{
    MessageWindow window;
    // Nothing ends the loop, so the timed run returns an empty optional.
    EXPECT_EQ(window.run_modal_for(20), std::nullopt);
}

TEST(MessageWindow, TheReceiverOwnsAPostedStringAndAGoneWindowRefusesPosts)
{
    // Keeps a window's handle after the window itself is gone.
    WindowHandle stale;
    {
        MessageWindow window;
        std::unique_ptr<std::wstring> taken;
        bool null_seen = false;
        // A posted string arrives as a unique_ptr in the message. Moving it out passes ownership
        // to the handler, and a null string arrives as null.
        window.on_message(kText, [&](Message& m) {
            if (!m.text)
                null_seen = true;
            else
                taken = std::move(m.text);
            window.end_modal(0);
            return 0;
        });
        EXPECT_TRUE(post_text_message(window.handle(), kText, nullptr));
        window.run_modal();
        EXPECT_TRUE(null_seen);
        EXPECT_TRUE(post_text_message(window.handle(), kText, std::make_unique<std::wstring>(L"50%")));
        window.run_modal();
        ASSERT_TRUE(taken);
        EXPECT_EQ(*taken, L"50%");
        // Still queued when the window goes: freed with it (the sanitizer builds check).
        post_text_message(window.handle(), kText, std::make_unique<std::wstring>(L"left over"));
        stale = window.handle();
    }
    // A handle whose window is destroyed refuses posts.
    EXPECT_FALSE(post_text_message(stale, kText, std::make_unique<std::wstring>(L"nobody")));
    MessageWindow newer;
    // A later window gets a new handle, so the stale one cannot reach it.
    EXPECT_NE(newer.handle(), stale);
    // The none handle refuses posts as well.
    EXPECT_FALSE(post_message(WindowHandle::none, kWork));
}

class MessageWindowDevices : public ::testing::Test {
protected:
    std::string node(const std::string& name) const { return env.device_dir() + "/" + name; }
    vz::test::TempEnvironment env;
};

TEST_F(MessageWindowDevices, AnArrivalBeforeTheLoopEndsIt)
{
    MessageWindow window;
    const std::string awaited = node("USB#VID_1A2B&PID_0C07#AWAITED");
    window.on_message(kMessageDeviceChange, [&](Message& m) {
        // Only the arrival of the awaited path ends the loop; the other node's arrival is ignored.
        if (m.wparam == kDeviceArrival && m.device_path == awaited)
            window.end_modal(0);
        return 0;
    });
    // Registration must come before the nodes exist, or their arrivals are not delivered.
    window.register_device_changes();
    EXPECT_TRUE(window.device_changes_registered());
    ASSERT_TRUE(create_socket_node(node("USB#VID_1A2B&PID_0C07#OTHER")));
    ASSERT_TRUE(create_socket_node(awaited)); // before the loop runs, as a reset may be that fast
    // The arrival was queued before the loop started, and the loop still handles it.
    EXPECT_EQ(window.run_modal_for(kLongEnough), 0);
}

TEST_F(MessageWindowDevices, RemovalCarriesThePathAndUnregisteredWindowsHearNothing)
{
    MessageWindow window, deaf;
    std::vector<std::pair<uintptr_t, std::string>> events;
    window.on_message(kMessageDeviceChange, [&](Message& m) {
        events.emplace_back(m.wparam, m.device_path);
        if (m.wparam == kDeviceRemoveComplete)
            window.end_modal(0);
        return 0;
    });
    bool deaf_heard = false;
    deaf.on_message(kMessageDeviceChange, [&](Message&) { deaf_heard = true; return 0; });
    deaf.register_device_changes();
    // Registering and then unregistering leaves this window hearing nothing.
    deaf.unregister_device_changes();
    window.register_device_changes();

    ASSERT_TRUE(create_socket_node(node("dev")));
    std::filesystem::remove(node("dev"));
    // The removal ends the loop, so by then both the arrival and the removal of the node are
    // logged in order.
    ASSERT_EQ(window.run_modal_for(kLongEnough), 0);
    EXPECT_EQ(events, (std::vector<std::pair<uintptr_t, std::string>>{
                          {kDeviceArrival, node("dev")}, {kDeviceRemoveComplete, node("dev")}}));
    // A zero-length timed run of the unregistered window ends empty because nothing was queued for
    // it.
    EXPECT_EQ(deaf.run_modal_for(0), std::nullopt);
    EXPECT_FALSE(deaf_heard);
}

TEST_F(MessageWindowDevices, ASimulatedDeviceThatComesBackEndsTheWait)
{
    vz::sim::SimDevice device(env.device_dir());
    // The device is plugged before the window registers, so its first arrival is never delivered
    // and the events start with the removal.
    device.plug();
    MessageWindow window;
    std::vector<std::pair<uintptr_t, std::string>> events;
    window.on_message(kMessageDeviceChange, [&](Message& m) {
        events.emplace_back(m.wparam, m.device_path);
        if (m.wparam == kDeviceArrival && m.device_path == device.path())
            window.end_modal(0);
        return 0;
    });
    window.register_device_changes();
    device.unplug(); // as a reset makes it leave the bus and come back
    device.plug();
    // The handler ends the loop only on the arrival that follows the unplug.
    ASSERT_EQ(window.run_modal_for(kLongEnough), 0);
    EXPECT_EQ(events, (std::vector<std::pair<uintptr_t, std::string>>{
                          {kDeviceRemoveComplete, device.path()}, {kDeviceArrival, device.path()}}));
}

} // namespace
