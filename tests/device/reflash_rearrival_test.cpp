// The re-arrival watch: the hidden window that waits for one device instance, and the whole cycle
// around a reset of the simulated device, with other devices arriving meanwhile and a device that
// does not come back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>

#include "passthru/common/timing.h"
#include "passthru/device/device_commands.h"
#include "passthru/device/monitor_window.h"
#include "passthru/device/rearrival_watch.h"
#include "platform/device_notifications.h"
#include "platform/usb_device.h"
#include "support/device_events.h"
#include "support/device_on_sim.h"
#include "support/firmware_update_support.h"

using namespace device_test;
using namespace update_test;
using vz::platform::DeviceChangeKind;

namespace {

// The instance id the window waits for; the cases below vary it by one character, by letter case
// and by length.
const std::wstring awaited = L"USB\\VID_1A2B&PID_0C07\\QZ7SIM0000000001";

std::string path_of(const std::wstring& instance_id)
{
    // The device path a change notification carries for an instance id: the interface file name
    // under /run/devices/.
    return "/run/devices/" + vz::platform::device_interface_file_name(instance_id);
}

TEST(MonitorWindow, OnlyAnArrivalOfTheAwaitedInstanceEndsTheWait)
{
    struct Case {
        const char* name;
        uintptr_t event;
        std::string path;
        bool ends;
    };
    // Only an arrival whose whole id matches exactly, letter case included, ends the wait; a
    // removal of the awaited device and an empty path do not.
    const Case cases[] = {
        {"the awaited instance", vz::platform::kDeviceArrival, path_of(awaited), true},
        {"another instance", vz::platform::kDeviceArrival, path_of(L"USB\\VID_1A2B&PID_0C07\\QZ7SIM0000000002"), false},
        {"another letter case", vz::platform::kDeviceArrival, path_of(L"USB\\VID_1A2B&PID_0C07\\qz7sim0000000001"),
         false},
        {"a longer id", vz::platform::kDeviceArrival, path_of(awaited + L"0"), false},
        {"a shorter id", vz::platform::kDeviceArrival, path_of(awaited.substr(0, awaited.size() - 1)), false},
        {"its removal", vz::platform::kDeviceRemoveComplete, path_of(awaited), false},
        {"no path", vz::platform::kDeviceArrival, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh window for each case, so no earlier arrival carries over. OnDeviceChange is fed
        // directly and returns 0 each time, and wait_for_arrival(0) checks without waiting.
        CMonitorWindow window(awaited);
        ASSERT_TRUE(window.CreateHidden());
        EXPECT_EQ(window.OnDeviceChange(c.event, c.path), 0);
        EXPECT_EQ(window.wait_for_arrival(0), c.ends);
    }
}

TEST(MonitorWindow, DeviceChangesReachItAsPostedMessagesAndCloseUnregisters)
{
    CMonitorWindow window(awaited);
    // Before CreateHidden there is nothing to wait on, so an immediate wait is false.
    EXPECT_FALSE(window.wait_for_arrival(0));
    ASSERT_TRUE(window.CreateHidden());
    EXPECT_TRUE(window.registered());
    // Posts a device-change arrival message for id to the window's handle, the way the platform's
    // notifications reach it.
    auto post_change = [&](const std::wstring& id) {
        vz::platform::Message m;
        m.id = vz::platform::kMessageDeviceChange;
        m.wparam = vz::platform::kDeviceArrival;
        m.device_path = path_of(id);
        return vz::platform::post_message(window.handle(), std::move(m));
    };
    // An arrival of another instance is queued ahead of the awaited one, and the window must look
    // past it.
    EXPECT_TRUE(post_change(L"USB\\VID_1A2B&PID_0C07\\QZ7SIM0000000009"));
    EXPECT_TRUE(post_change(awaited));
    EXPECT_TRUE(window.wait_for_arrival(5000));

    // After the close message the window reports no arrival and is no longer registered.
    EXPECT_TRUE(vz::platform::post_message(window.handle(), vz::platform::kMessageClose));
    EXPECT_FALSE(window.wait_for_arrival(0));
    EXPECT_FALSE(window.registered());
}

TEST(MonitorWindow, DestroyedWithoutACloseItReceivesNothingMore)
{
    // A simulated device folder, named through VZ_DEVICE_DIR, so that plugging a simulated device
    // produces notifications.
    vz::sim::SimDeviceFolder folder;
    ::setenv("VZ_DEVICE_DIR", folder.path().c_str(), 1);
    vz::platform::WindowHandle handle;
    {
        CMonitorWindow window(awaited);
        ASSERT_TRUE(window.CreateHidden());
        // The handle outlives the window, which is destroyed here without a close message.
        handle = window.handle();
    }
    // A device arriving now reaches only those still registered (and never the window that is gone).
    vz::test::DeviceChangeLog log;
    // A separate subscriber shows that an arrival was delivered, so the old window's silence is
    // not for want of an event.
    const uint64_t subscription = vz::platform::subscribe_device_changes(
        [&](DeviceChangeKind kind, const std::string& path) { log.add(kind, path); });
    {
        vz::sim::SimDevice arriving(folder.path());
        arriving.plug();
        EXPECT_EQ(log.wait_for(1).size(), 1u);
    }
    vz::platform::unsubscribe_device_changes(subscription);
    // Posting to the destroyed window's handle fails.
    EXPECT_FALSE(vz::platform::post_message(handle, vz::platform::kMessageClose));
    ::unsetenv("VZ_DEVICE_DIR");
}

// Arrivals only: the device's own removal may still be on its way when the log starts.
uint64_t subscribe_arrivals(vz::test::DeviceChangeLog& log)
{
    // log is captured by reference, so callers unsubscribe before it is destroyed.
    return vz::platform::subscribe_device_changes([&log](DeviceChangeKind kind, const std::string& path) {
        if (kind == DeviceChangeKind::arrival)
            log.add(kind, path);
    });
}

class RearrivalOnSim : public DeviceOnSim {
protected:
    void SetUp() override
    {
        DeviceOnSim::SetUp();
        timing().rearrival_ms = 3000;
    }
    void TearDown() override
    {
        // The other simulated devices are dropped before the base fixture's teardown runs.
        others.clear();
        DeviceOnSim::TearDown();
    }

    vz::sim::FirmwareReflash& device_side() { return firmware->reflash(); }

    // Resets the device with the watch armed and waits until it has left and the library's reader
    // thread has met the end of its stream.
    std::unique_ptr<cRearrivalWatch> reset_and_let_it_leave()
    {
        // The watch is made before the reset so that it is armed before the device leaves; the
        // caller completes it when it chooses.
        auto watch = std::make_unique<cRearrivalWatch>(*device);
        reset_board(*device);
        // bound limits how long to wait for the device to be away.
        EXPECT_TRUE(device_side().wait_away(bound));
        device->link.join();
        return watch;
    }

    // Devices that are not the one awaited: another serial, and the same id in other letters.
    void plug_others()
    {
        vz::sim::SimDeviceOptions other_serial;
        other_serial.serial = "QZ7SIM0000000002";
        vz::sim::SimDeviceOptions other_case;
        other_case.instance_id = sim.instance_id();
        std::transform(other_case.instance_id.begin(), other_case.instance_id.end(), other_case.instance_id.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // Lowercasing must change the id, or the second device would be the awaited one.
        ASSERT_NE(other_case.instance_id, sim.instance_id());
        for (const auto& options : {other_serial, other_case}) {
            others.push_back(std::make_unique<vz::sim::SimDevice>(folder.path(), options));
            others.back()->plug();
        }
    }

    std::vector<std::unique_ptr<vz::sim::SimDevice>> others;
};

TEST_F(RearrivalOnSim, TheDeviceLeavingOnItsResetIsNotABreakAndTheLinkOpensAgain)
{
    auto watch = reset_and_let_it_leave();
    // Leaving on its reset is not a break: the state stays not connected.
    EXPECT_EQ(device->state.state.load(), DEVICE_NOT_CONNECTED);
    // complete returns once the device is back. The device now reports boot code on the main
    // board, and the departure flag is cleared.
    watch->complete();
    EXPECT_TRUE(sim.wait_connected(true, bound));
    cBoardTable boards;
    get_board_info(*device, boards);
    EXPECT_EQ(boards[0].status, wire::BOARDSTATUS_BOOTLOADER);
    EXPECT_EQ(device->state.state.load(), DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(device->link.departure_expected.load());
}

TEST_F(RearrivalOnSim, OtherDevicesArrivingDoNotEndTheWaitWhichIsBounded)
{
    // A short 150 ms window and a device that stays away, so complete runs out of time.
    timing().rearrival_ms = 150;
    device_side().set_stays_away(true);
    auto watch = reset_and_let_it_leave();
    vz::test::DeviceChangeLog log;
    // Subscribed after the watch's window: when the log has an arrival, the window has it queued.
    const uint64_t subscription = subscribe_arrivals(log);
    plug_others();
    EXPECT_EQ(log.wait_for(2).size(), 2u);
    // complete must throw a disconnect with ERR_DEVICE_NOT_CONNECTED that names the 150 ms, and
    // neither other device may end up connected.
    const Caught error = caught([&] { watch->complete(); });
    vz::platform::unsubscribe_device_changes(subscription);
    EXPECT_TRUE(error.thrown);
    EXPECT_TRUE(error.disconnect);
    EXPECT_EQ(error.code, static_cast<uint32_t>(ERR_DEVICE_NOT_CONNECTED));
    EXPECT_TRUE(contains(error.text, "did not come back within 150 ms")) << error.text;
    for (const auto& other : others)
        EXPECT_FALSE(other->connected());
}

TEST_F(RearrivalOnSim, AnArrivalBeforeTheWaitBeginsIsSeenAfterTheOthers)
{
    device_side().set_stays_away(true);
    auto watch = reset_and_let_it_leave();
    vz::test::DeviceChangeLog log;
    const uint64_t subscription = subscribe_arrivals(log);
    plug_others();
    // The awaited device returns after the others and before complete is called, so its arrival is
    // queued behind two others and must still end the wait.
    device_side().come_back();
    EXPECT_EQ(log.wait_for(3).size(), 3u);
    vz::platform::unsubscribe_device_changes(subscription);
    watch->complete();
    EXPECT_TRUE(sim.wait_connected(true, bound));
    cBoardTable boards;
    EXPECT_NO_THROW(get_board_info(*device, boards));
}

TEST_F(RearrivalOnSim, AFailedResetEndsTheWatchWithTheLinkAsItWas)
{
    // The reset is answered with status 7, so the device never leaves.
    script().next(wire::cResetBoard, vz::sim::ScriptedReply{.status = 7, .text = "busy"});
    const Caught error = caught([&] { reset_and_await_rearrival(*device); });
    EXPECT_TRUE(contains(error.text, "7:eFailed")) << error.text;
    // A failed reset clears the expected departure and leaves the link usable.
    EXPECT_FALSE(device->link.departure_expected.load());
    EXPECT_EQ(device_side().departures(), 0u);
    cBoardTable boards;
    EXPECT_NO_THROW(get_board_info(*device, boards));
}

} // namespace
