// The firmware-update worker against the simulated device, reporting to a message window as it does to
// the progress dialog: its passes, its messages, the end of the device object and the update mutex,
// also when the update fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "passthru/common/timing.h"
#include "passthru/device/firmware_update_dialog.h"
#include "passthru/device/firmware_update_worker.h"
#include "platform/message_window.h"
#include "support/device_on_sim.h"
#include "support/firmware_update_support.h"

using namespace device_test;
using namespace update_test;
using vz::platform::Message;

namespace {

using Log = std::vector<std::string>;

class WorkerOnSim : public DeviceOnSim {
protected:
    // The done handler ends the modal loop, and that is what lets run_worker return. A text
    // message without a string is logged as "text null" rather than dereferenced. Progress keeps
    // wparam as bytes done and lparam as the total.
    void SetUp() override
    {
        DeviceOnSim::SetUp();
        timing().rearrival_ms = 3000;
        window.on_message(WM_FWUPDATE_START, [this](Message&) { return note("start"); });
        window.on_message(WM_FWUPDATE_TEXT, [this](Message& m) {
            return note(m.text ? "text " + narrow(*m.text) : "text null");
        });
        window.on_message(WM_FWUPDATE_PROGRESS, [this](Message& m) {
            progress.push_back({m.wparam, m.lparam});
            return intptr_t{0};
        });
        window.on_message(WM_FWUPDATE_DONE, [this](Message& m) {
            note("done " + std::to_string(m.wparam));
            window.end_modal(0);
            return intptr_t{0};
        });
    }
    void TearDown() override
    {
        // The update mutex is a local in some tests, so the pointer is cleared before that mutex
        // goes out of scope.
        set_firmware_update_mutex(nullptr);
        DeviceOnSim::TearDown();
    }

    intptr_t note(const std::string& entry)
    {
        log.push_back(entry);
        return 0;
    }

    // Runs the worker with the fixture's device handed over, or with none (it opens the device).
    void run_worker(bool hand_over_device)
    {
        // Breaks the fixture's connection and destroys its device, then waits until the simulator
        // sees it disconnected, so the worker has to open the device by the instance id itself.
        if (!hand_over_device) {
            device->state.connection_broken();
            device.reset();
            ASSERT_TRUE(sim.wait_connected(false, bound));
        }
        // The job takes the device pointer out of the fixture and is not deleted here. When no
        // device was handed over, release() passes null.
        auto* job = new cFirmwareUpdateJob{{window.handle()}, wide(sim.instance_id()), device.release()};
        std::thread worker([job] { firmware_update_worker(job); });
        // The loop returns a value only through end_modal, which the done handler calls. The
        // worker is joined before the checks, so the log is complete.
        const bool done = window.run_modal_for(5000).has_value();
        worker.join();
        EXPECT_TRUE(done);
        // The worker destroyed the device object, whichever it was: the device is free again.
        EXPECT_TRUE(sim.wait_connected(false, bound));
    }

    // Counts entries that match exactly, so a text differing only in its percentage is not
    // counted.
    size_t count(const std::string& entry) const { return std::count(log.begin(), log.end(), entry); }

    RegistryScope registry;
    vz::platform::MessageWindow window;
    Log log;
    std::vector<std::pair<uintptr_t, intptr_t>> progress;
};

TEST_F(WorkerOnSim, AnUpToDateDeviceTakesOnePassWithAnEmptyPlan)
{
    run_worker(true);
    // No progress message is posted when nothing needs writing.
    EXPECT_EQ(log, (Log{"start", "done 100"}));
    EXPECT_TRUE(progress.empty());
}

TEST_F(WorkerOnSim, ValidFirmwareWaitingInTheBootCodeIsStartedAndOnePassDoes)
{
    set_main_board(model(), wire::BOARDSTATUS_BOOTLOADER, false);
    run_worker(true);
    EXPECT_EQ(log, (Log{"start", "done 100"}));
    EXPECT_TRUE(model().board(0).runs_firmware());
}

TEST_F(WorkerOnSim, InvalidFirmwareInTheBootCodeTakesTwoPassesUnderTheUpdateMutex)
{
    std::mutex update_mutex;
    set_firmware_update_mutex(&update_mutex);
    set_main_board(model(), wire::BOARDSTATUS_BOOTLOADER, false);
    model().update([](vz::sim::FirmwareState& s) { s.main_board().firmware_valid = false; });
    run_worker(true);
    // Two start messages mean two passes. Firmware 0% appears once but 100% twice, so the second
    // pass reports the finished write again without starting it over.
    EXPECT_EQ(count("start"), 2u);
    EXPECT_EQ(log.front(), "start");
    EXPECT_EQ(log.back(), "done 100");
    EXPECT_EQ(count("text 01:board-1 - Firmware 0%"), 1u);
    EXPECT_EQ(count("text 01:board-1 - Firmware 100%"), 2u);
    // Each text follows its progress, bytes done rising to the whole image.
    ASSERT_FALSE(progress.empty());
    // The last progress reaches the firmware image size asserted in firmware_image_test (91036
    // bytes) for both done and total.
    EXPECT_EQ(progress.back(), (std::pair<uintptr_t, intptr_t>{91036, 91036}));
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_GE(progress[i].first, progress[i - 1].first);
    const vz::sim::BoardState main = model().board(0);
    EXPECT_TRUE(main.runs_firmware());
    EXPECT_EQ(main.firmware_crc, vz::sim::current_firmware_crc);
    // try_lock succeeds only if the worker released the update mutex after both passes.
    EXPECT_TRUE(update_mutex.try_lock());
    update_mutex.unlock();
}

TEST_F(WorkerOnSim, WithoutADeviceObjectItOpensTheDeviceByName)
{
    set_main_board(model(), wire::BOARDSTATUS_FIRMWARE, true);
    run_worker(false);
    EXPECT_EQ(count("start"), 1u);
    EXPECT_EQ(count("text 01:board-1 - Resetting"), 1u);
    EXPECT_EQ(log[log.size() - 2], "text 01:board-1 - Firmware 100%");
    // Two departures of the device during the reflash. Afterwards the board reports the current
    // boot-code version and firmware CRC.
    EXPECT_EQ(firmware->reflash().departures(), 2u);
    const vz::sim::BoardState main = model().board(0);
    EXPECT_EQ(main.bootloader_version, vz::sim::current_bootloader_version);
    EXPECT_EQ(main.firmware_crc, vz::sim::current_firmware_crc);
}

TEST_F(WorkerOnSim, AFailedUpdateStillEndsWithDoneAndReleasesEverything)
{
    std::mutex update_mutex;
    set_firmware_update_mutex(&update_mutex);
    // A short transaction time lets the unanswered reflash requests fail quickly. The log then
    // stops after 0%, but done still follows and the mutex is free.
    timing().transaction_ms = 200;
    set_main_board(model(), wire::BOARDSTATUS_BOOTLOADER, false);
    model().update([](vz::sim::FirmwareState& s) { s.main_board().firmware_valid = false; });
    script().always(wire::cReflashBoard, vz::sim::ScriptedReply{.silent = true});
    run_worker(true);
    EXPECT_EQ(log, (Log{"start", "text 01:board-1 - Firmware 0%", "done 100"}));
    EXPECT_TRUE(update_mutex.try_lock());
    update_mutex.unlock();
}

TEST_F(WorkerOnSim, ADeviceThatCannotBeOpenedEndsWithDone)
{
    // With the device unplugged the worker cannot open it: no start message, only done.
    sim.unplug();
    run_worker(false);
    EXPECT_EQ(log, (Log{"done 100"}));
}

TEST(FirmwareUpdateProgress, PostsTheProgressThenTheTextAndFreesWhatCannotBePosted)
{
    vz::platform::MessageWindow window;
    std::vector<std::string> seen;
    window.on_message(WM_FWUPDATE_PROGRESS, [&](Message& m) {
        seen.push_back("progress " + std::to_string(m.wparam) + "/" + std::to_string(m.lparam));
        return intptr_t{0};
    });
    window.on_message(WM_FWUPDATE_TEXT, [&](Message& m) {
        seen.push_back("text " + narrow(*m.text));
        window.end_modal(0);
        return intptr_t{0};
    });
    cUpdateWindowJob job{window.handle()};
    // Returns 1 once both messages are posted. The progress arrives before the text, and the text
    // handler ends the loop.
    EXPECT_EQ(firmware_update_progress(&job, "02:board-2 - Firmware 50%", 500, 1000), 1);
    EXPECT_TRUE(window.run_modal_for(5000).has_value());
    EXPECT_EQ(seen, (std::vector<std::string>{"progress 500/1000", "text 02:board-2 - Firmware 50%"}));

    cUpdateWindowJob gone{vz::platform::WindowHandle::none};
    // With no window, nothing can be posted and the call returns 0.
    EXPECT_EQ(firmware_update_progress(&gone, "lost", 1, 2), 0);
}

TEST(FirmwareUpdateProgress, BarPositionFromBytesDoneAndTotal)
{
    struct Case {
        uintptr_t done;
        intptr_t total;
        int position;
    };
    // Position is done × 100 / total, truncated (1/3 gives 33). A zero total gives 0, and done
    // beyond the total is capped at 100, including 0xFFFFFFFF of 1.
    const Case cases[] = {
        {500, 1000, 50}, {0, 1000, 0}, {1000, 1000, 100}, {1, 3, 33}, {0, 0, 0},
        {7, 0, 0},       {2000, 1000, 100}, {110368, 110368, 100}, {0xFFFFFFFF, 1, 100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(firmware_progress_position(c.done, c.total), c.position) << c.done << "/" << c.total;
}

} // namespace
