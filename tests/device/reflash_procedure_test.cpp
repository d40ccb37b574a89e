// The reflash procedure against the simulated device: the commands in their order, the device followed
// through its resets, the board table after the flash, the progress reports, and the device's chunk
// lengths taken only when they fit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "passthru/common/timing.h"
#include "passthru/device/board_checks.h"
#include "passthru/device/device_commands.h"
#include "passthru/device/firmware_image.h"
#include "passthru/device/reflash.h"
#include "platform/resources.h"
#include "support/device_on_sim.h"
#include "support/firmware_update_support.h"

using namespace device_test;
using namespace update_test;

namespace {

using Commands = std::vector<uint16_t>;

class ReflashOnSim : public DeviceOnSim {
protected:
    void SetUp() override
    {
        DeviceOnSim::SetUp();
        // Resets in these tests are waited on for up to 3000 ms before the device counts as not
        // having returned.
        timing().rearrival_ms = 3000;
    }

    vz::sim::FirmwareReflash& sim_reflash() { return firmware->reflash(); }

    // Reads the board table from the device and plans from it. After a successful reflash this
    // plan is empty, which is how the tests check that every board ended up current.
    cReflashPlan plan_from_device()
    {
        cBoardTable boards;
        get_board_info(*device, boards);
        return build_reflash_plan(boards);
    }

    // The request codes the device received since the last call, runs of one code as one.
    Commands commands_received()
    {
        Commands out;
        for (const Frame& frame : take_requests()) {
            const uint16_t command = command_of(frame);
            // One reflash item sends many cReflashBoard requests in a row, so collapsing runs
            // makes one item show as one flash. For example, boot code then firmware reads flash,
            // table, flash.
            if (out.empty() || out.back() != command)
                out.push_back(command);
        }
        return out;
    }

    // The lengths of the chunks sent, in order.
    std::vector<uint32_t> chunks_sent()
    {
        std::vector<uint32_t> out;
        // Reads every frame the simulator has received, not only those since take_requests, so
        // tests that flash more than once call clear_frames_received first. A cReflashBoard frame
        // whose 32-bit word at byte 12 is 2 counts as a chunk, and its word at byte 20 as the
        // chunk's length.
        for (const Frame& frame : sim.frames_received())
            if (command_of(frame) == wire::cReflashBoard && wire::get_u32(frame.data() + 12) == 2)
                out.push_back(wire::get_u32(frame.data() + 20));
        return out;
    }

    RegistryScope registry;
};

std::string percent_text(double percent)
{
    char text[16];
    // Rounds to a whole percent, e.g. 108 × 100 / 19332 ≈ 0.56 gives "1%".
    std::snprintf(text, sizeof text, "%.0f%%", percent);
    return text;
}

std::string board_text(uint8_t board_bit)
{
    char text[16];
    // Two hex digits of the board bit, then a board number: bit 1 gives "01:board-1", bit 2 gives
    // "02:board-2", and any other bit gives board-3, e.g. "04:board-3".
    std::snprintf(text, sizeof text, "%02x:board-%d", board_bit, board_bit == 1 ? 1 : board_bit == 2 ? 2 : 3);
    return text;
}

// Walks the reports of the plan's items: each item starts at 0% from the bytes done before it, rises
// with each chunk to the item's whole size at 100%, then reports its reset where one is due.
void expect_reports(const ReportLog& log, const cReflashPlan& plan)
{
    // Every report carries the whole plan's byte total, which next checks.
    const uint32_t total = total_image_size(plan);
    size_t at = 0;
    uint32_t before = 0;
    // Returns null and records a failure when the log runs out, so the walk stops there instead of
    // reading past the end.
    auto next = [&]() -> const Report* {
        if (at >= log.reports.size()) {
            ADD_FAILURE() << "missing report " << at;
            return nullptr;
        }
        EXPECT_EQ(log.reports[at].total, total);
        return &log.reports[at++];
    };
    for (const cReflashItem& item : plan) {
        const bool boot = item.kind == reflash_bootloader;
        const uint32_t size = load_firmware_image(item.image_kind).size;
        const std::string prefix = board_text(item.board_bit) + " - " + (boot ? "Bootloader " : "Firmware ");
        const Report* first = next();
        if (!first)
            return;
        EXPECT_EQ(first->text, prefix + "0%");
        EXPECT_EQ(first->done, before);
        uint32_t last_done = before;
        // Takes reports while their text starts with this item's prefix (rfind at position 0 is a
        // prefix test). The next item's first report or the reset report ends the run.
        while (at < log.reports.size() && log.reports[at].text.rfind(prefix, 0) == 0) {
            const Report& r = *next();
            EXPECT_GE(r.done, last_done);
            EXPECT_LE(r.done, before + size);
            // The percent is of this item's bytes only: done less the bytes of earlier items,
            // divided by the item's size.
            EXPECT_EQ(r.text, prefix + percent_text((r.done - before) * 100.0 / size));
            last_done = r.done;
        }
        // An item must end at exactly its size and say 100%. Its bytes are added before the reset
        // report, whose done must equal the new sum.
        EXPECT_EQ(last_done, before + size);
        EXPECT_EQ(log.reports[at - 1].text, prefix + "100%");
        before += size;
        // Only boot code items add a reset report: board bit 1 says Resetting, and any other board
        // says Waiting for reset.
        if (boot) {
            const Report* step = next();
            if (!step)
                return;
            EXPECT_EQ(step->text, board_text(item.board_bit) +
                                      (item.board_bit == 1 ? " - Resetting" : " - Waiting for reset"));
            EXPECT_EQ(step->done, before);
        }
    }
    // No report may follow the last item, and the items' sizes must add up to the total.
    EXPECT_EQ(at, log.reports.size());
    EXPECT_EQ(before, total);
}

// One reflash run. main_status and main_outdated set up the main board, and the other second_
// flags age that board's images. items is the expected plan, commands the expected requests with
// runs collapsed, and departures how often the simulated device left.
struct FlashCase {
    const char* name;
    uint8_t main_status;
    bool main_outdated;
    bool main_firmware_invalid;
    bool second_board;             // a board of type 2 in slot 1
    bool second_bootloader_old;
    bool second_firmware_old;
    std::vector<std::string> items;
    Commands commands;
    uint32_t departures;
};

std::ostream& operator<<(std::ostream& out, const FlashCase& c)
{
    return out << c.name;
}

class ReflashCases : public ReflashOnSim, public ::testing::WithParamInterface<FlashCase> {};

// Like the plan test's item strings but without the "b" and without the image kind check, e.g.
// "1:boot" or "2:fw".
std::vector<std::string> item_names(const cReflashPlan& plan)
{
    std::vector<std::string> out;
    for (const cReflashItem& item : plan)
        out.push_back(std::to_string(item.board_bit) + (item.kind == reflash_bootloader ? ":boot" : ":fw"));
    return out;
}

TEST_P(ReflashCases, FlashesThePlanAndLeavesTheBoardsUpToDate)
{
    const FlashCase& c = GetParam();
    set_main_board(model(), c.main_status, c.main_outdated);
    if (c.main_firmware_invalid)
        model().update([](vz::sim::FirmwareState& s) { s.main_board().firmware_valid = false; });
    if (c.second_board) {
        vz::sim::BoardState second = board(2, wire::BOARDSTATUS_FIRMWARE);
        if (c.second_bootloader_old) {
            second.bootloader_version = vz::sim::outdated_bootloader_version;
            second.bootloader_crc = vz::sim::outdated_bootloader_crc;
        }
        if (c.second_firmware_old)
            second.firmware_crc = vz::sim::outdated_firmware_crc;
        model().set_board(1, second);
    }
    // The plan must match the case before flashing. take_requests then drops the plan's own
    // board-info request, so commands_received sees only what reflash sent.
    const cReflashPlan plan = plan_from_device();
    ASSERT_EQ(item_names(plan), c.items);
    take_requests();

    LogCapture log;
    ReportLog reports;
    // ReportLog::record receives &reports as its user data and logs every progress report.
    reflash(ReportLog::record, &reports, *device, plan);

    EXPECT_EQ(commands_received(), c.commands);
    EXPECT_EQ(sim_reflash().departures(), c.departures);
    // The device left on purpose: its link runs again and was never taken for broken.
    EXPECT_EQ(device->state.state.load(), DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(plan_from_device().empty());
    expect_reports(reports, plan);
    // Each item must be logged as it is flashed, with its board text and image.
    for (const cReflashItem& item : plan)
        EXPECT_TRUE(log.contains("   Flashing " + board_text(item.board_bit) +
                                 (item.kind == reflash_bootloader ? " bootloader" : " firmware")));
    for (const char* line : {"   reflash start", "   reflash loop done", "   reflash complete!", "   running new code."})
        EXPECT_TRUE(log.contains(line)) << line;
}

constexpr uint16_t table = wire::cGetBoardInfo;
constexpr uint16_t reset = wire::cResetBoard;
constexpr uint16_t jump = wire::cJumpToFirmware;
constexpr uint16_t unprotect = wire::cUnprotectBootloader;
constexpr uint16_t flash = wire::cReflashBoard;
constexpr uint8_t in_firmware = wire::BOARDSTATUS_FIRMWARE;
constexpr uint8_t in_boot_code = wire::BOARDSTATUS_BOOTLOADER;

// Main board outdated needs two departures: one reset into boot code, then the new boot code's own
// restart. Firmware alone while the main board runs firmware needs one reset. When the main board
// is already in boot code, nothing resets. A second board's firmware is preceded by a jump while
// the main board is in boot code. A second board's boot code is unprotected and flashed without
// any departure.
INSTANTIATE_TEST_SUITE_P(
    Plans, ReflashCases,
    ::testing::Values(
        // Reset into the boot code, then the new boot code restarts the device by itself.
        FlashCase{"MainBoardOutdated", in_firmware, true, false, false, false, false, {"1:boot", "1:fw"},
                  {table, reset, table, unprotect, flash, table, flash, table}, 2},
        FlashCase{"MainFirmwareWhileItRunsFirmware", in_firmware, false, true, false, false, false, {"1:fw"},
                  {table, reset, table, flash, table}, 1},
        FlashCase{"MainFirmwareWhileInBootCode", in_boot_code, false, true, false, false, false, {"1:fw"},
                  {table, flash, table}, 0},
        FlashCase{"SecondBoardFirmwareWhileMainInBootCode", in_boot_code, false, false, true, false, true, {"2:fw"},
                  {table, jump, table, flash, table}, 0},
        FlashCase{"SecondBoardBothImages", in_firmware, false, false, true, true, true, {"2:boot", "2:fw"},
                  {table, unprotect, flash, table, flash, table}, 0}),
    [](const ::testing::TestParamInfo<FlashCase>& info) { return std::string(info.param.name); });

// A null callback with null user data must not change the flash: both items are written and the
// device leaves twice, as in MainBoardOutdated.
TEST_F(ReflashOnSim, WithoutACallbackNothingIsReportedAndTheDeviceIsFlashedAlike)
{
    set_main_board(model(), in_firmware, true);
    const cReflashPlan plan = plan_from_device();
    ASSERT_EQ(plan.size(), 2u);
    reflash(nullptr, nullptr, *device, plan);
    EXPECT_TRUE(plan_from_device().empty());
    EXPECT_EQ(sim_reflash().departures(), 2u);
}

// The new boot code restarts the device right after the last chunk's reply: here the device is gone,
// and the reader thread has met the end of its stream, before the watch closes the link.
TEST_F(ReflashOnSim, TheDeviceLeavingAfterNewBootCodeIsNotTakenForABreak)
{
    set_main_board(model(), in_boot_code, false);
    model().update([](vz::sim::FirmwareState& s) { s.main_board().bootloader_valid = false; });
    const cReflashPlan plan = plan_from_device();
    ASSERT_EQ(item_names(plan), (std::vector<std::string>{"1:boot"}));
    // The report callback is a plain function pointer that captures nothing, so it reaches the
    // simulator and the link through this context, passed as user data.
    struct Context {
        vz::sim::FirmwareReflash& device_side;
        cFIFO& link;
        bool left_first = false;
    } context{sim_reflash(), device->link};
    auto on_report = [](void* user_data, const char* text, uint32_t, uint32_t) -> int32_t {
        auto* c = static_cast<Context*>(user_data);
        // On board 1's reset report, left_first records whether the device left within bound. join
        // then waits for the reader thread to end before reflash goes on.
        if (std::string(text) == "01:board-1 - Resetting") {
            c->left_first = c->device_side.wait_away(bound);
            c->link.join();
        }
        return 0;
    };
    reflash(on_report, &context, *device, plan);
    EXPECT_TRUE(context.left_first);
    // Even with the reader at the end of its stream before the reset step, the state is not
    // connected rather than broken.
    EXPECT_EQ(device->state.state.load(), DEVICE_NOT_CONNECTED);
    EXPECT_EQ(sim_reflash().departures(), 1u);
    EXPECT_TRUE(plan_from_device().empty());
}

// Before its last chunk the device has no reason to leave: a link lost during the write of new boot
// code is a lost connection at once, not a transaction that waits out its time.
TEST_F(ReflashOnSim, ALinkLostWhileBootCodeIsWrittenIsFoundAtOnce)
{
    set_main_board(model(), in_boot_code, false);
    model().update([](vz::sim::FirmwareState& s) { s.main_board().bootloader_valid = false; });
    const cReflashPlan plan = plan_from_device();
    ASSERT_EQ(item_names(plan), (std::vector<std::string>{"1:boot"}));
    // 1024-byte chunks make the boot code take several, so the unplug comes in the middle of the
    // write.
    sim_reflash().set_chunk_length(1024);
    // The start is answered; the first chunk is taken but never answered.
    script().next(wire::cReflashBoard, {});
    script().next(wire::cReflashBoard, {.silent = true});
    // 4000 ms per transaction means a loss found only by time-out would take at least that long,
    // twice the 2000 ms allowed below.
    timing().transaction_ms = 4000;

    // Flashing runs on another thread so this one can unplug while reflash waits on the unanswered
    // chunk; caught turns a throw into a Caught result.
    auto flashing = std::async(std::launch::async, [&] { return caught([&] { reflash(nullptr, nullptr, *device, plan); }); });
    // Unplug only once the simulator holds the first chunk.
    ASSERT_TRUE(eventually([&] { return chunks_sent().size() == 1; }));
    const auto lost = std::chrono::steady_clock::now();
    sim.unplug();
    ASSERT_EQ(flashing.wait_for(std::chrono::milliseconds(timing().transaction_ms / 2)), std::future_status::ready)
        << "the loss waited for the transaction's time-out";
    EXPECT_LT(std::chrono::steady_clock::now() - lost, std::chrono::milliseconds(timing().transaction_ms / 2));
    const Caught error = flashing.get();
    EXPECT_TRUE(error.thrown);
    // The error must be a disconnect, the link must be marked broken, and no departure may be
    // expected, since the device was not due to leave.
    EXPECT_TRUE(error.disconnect);
    EXPECT_EQ(device->state.state.load(), DEVICE_CONNECTION_BROKEN);
    EXPECT_FALSE(device->link.departure_expected.load());
}

TEST_F(ReflashOnSim, AFirstChunkOfZeroEndsTheItemAtTheHeader)
{
    model().set_board(1, board(2, in_firmware));
    model().update([](vz::sim::FirmwareState& s) { s.boards[1].bootloader_valid = false; });
    const cReflashPlan plan = plan_from_device();
    ASSERT_EQ(item_names(plan), (std::vector<std::string>{"2:boot"}));
    // The simulated device asks for a first chunk of 0 bytes, so no chunk is sent and the item
    // ends there.
    sim_reflash().script_chunk_lengths({0});
    ReportLog reports;
    reflash(ReportLog::record, &reports, *device, plan);
    EXPECT_TRUE(chunks_sent().empty());
    // 108 of 19,332 bytes.
    EXPECT_EQ(reports.texts(),
              (std::vector<std::string>{"02:board-2 - Bootloader 0%", "02:board-2 - Bootloader 1%",
                                        "02:board-2 - Waiting for reset"}));
    // Although only the header went out, the second report's done is the whole 19332-byte boot
    // code image, so the item counts as finished.
    EXPECT_EQ(reports.reports[1].done, 19332u);
}

TEST_F(ReflashOnSim, ChunkLengthsBeyondTheImageOrTheRequestBufferAreErrorsUnsent)
{
    model().set_board(1, board(2, in_firmware));
    model().update([](vz::sim::FirmwareState& s) { s.boards[1].firmware_crc = vz::sim::outdated_firmware_crc; });
    // The bytes after the 108-byte header of the 91036-byte firmware image: 90928.
    const uint32_t payload = 91036 - 108;
    struct Case {
        const char* name;
        std::vector<uint32_t> asked;
        std::vector<uint32_t> sent;
    };
    // asked is the chunk lengths the device requests in turn, and sent is what must go out before
    // the error. After one 4096-byte chunk 86832 bytes remain, so asking 86833 is one too many.
    // 0xFFFFFFFF plus the 4096 already sent wraps to 4095 in 32-bit arithmetic, and it must still
    // be refused.
    const Case cases[] = {
        {"past the end of the image", {payload + 1}, {}},
        {"past the end after a chunk", {4096, payload - 4096 + 1}, {4096}},
        {"more than a request holds", {20000}, {}},
        {"all bits set", {4096, 0xFFFFFFFF}, {4096}},
    };
    const cReflashPlan plan = plan_from_device();
    ASSERT_EQ(item_names(plan), (std::vector<std::string>{"2:fw"}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // chunks_sent reads every frame received, so each case starts from an empty record.
        sim.clear_frames_received();
        sim_reflash().script_chunk_lengths(c.asked);
        const Caught error = caught([&] { reflash(nullptr, nullptr, *device, plan); });
        EXPECT_TRUE(error.thrown);
        // A bad length is refused by the library; it is not a lost link.
        EXPECT_FALSE(error.disconnect);
        EXPECT_EQ(chunks_sent(), c.sent);
        // The link is still fine: nothing was sent that the device did not ask for.
        EXPECT_EQ(device->state.state.load(), DEVICE_NOT_CONNECTED);
        EXPECT_NO_THROW(plan_from_device());
    }
}

TEST_F(ReflashOnSim, TheLargestChunkIsWhatOneRequestHolds)
{
    // The send buffer less the frame header and the request's 28 bytes of head.
    constexpr uint32_t largest = cFIFO::send_buffer_size - 4 - 28;
    model().set_board(1, board(2, in_firmware));
    model().update([](vz::sim::FirmwareState& s) { s.boards[1].firmware_valid = false; });
    // A chunk of exactly the largest size is sent whole, and the flash completes.
    sim_reflash().set_chunk_length(largest);
    reflash(nullptr, nullptr, *device, plan_from_device());
    EXPECT_EQ(chunks_sent().front(), largest);
    EXPECT_TRUE(plan_from_device().empty());

    // The firmware is made invalid again so that a fresh plan has an item to flash with the
    // oversized length.
    model().update([](vz::sim::FirmwareState& s) { s.boards[1].firmware_valid = false; });
    sim.clear_frames_received();
    sim_reflash().set_chunk_length(largest + 1);
    EXPECT_TRUE(caught([&] { reflash(nullptr, nullptr, *device, plan_from_device()); }).thrown);
    // One byte more is refused before anything is sent.
    EXPECT_TRUE(chunks_sent().empty());
}

TEST_F(ReflashOnSim, AnImageWhosePayloadDoesNotMatchItsCrcIsRefusedByTheDevice)
{
    model().set_board(1, board(2, in_firmware));
    model().update([](vz::sim::FirmwareState& s) { s.boards[1].firmware_valid = false; });
    const cFirmwareImage good = load_firmware_image(image_kind_firmware);
    std::vector<uint8_t> damaged(good.bytes, good.bytes + good.size);
    // Flips one bit of byte 5000, so the payload no longer matches its CRC; the replacement serves
    // this copy while it is in scope.
    damaged[5000] ^= 0x40;
    vz::platform::ResourceReplacement replacement(firmware_resource_id, damaged);
    const Caught error = caught([&] { reflash(nullptr, nullptr, *device, plan_from_device()); });
    EXPECT_TRUE(error.thrown);
    EXPECT_TRUE(contains(error.text, "770:eReflashInvalidImage")) << error.text;
    // The device's refusal leaves the board's firmware marked invalid.
    EXPECT_FALSE(model().board(1).firmware_valid);
}

TEST_F(ReflashOnSim, AMissingImageStopsTheFlashBeforeAnyCommand)
{
    set_main_board(model(), in_firmware, true);
    const cReflashPlan plan = plan_from_device();
    // Drops the plan's own request so that the check below sees only what reflash sends.
    take_requests();
    // The plan starts with the main board's boot code. With that image missing, reflash must fail
    // before its first request, even the board-table read that opens every run in the cases above.
    vz::platform::ResourceReplacement missing(bootloader_resource_id, std::nullopt);
    const Caught error = caught([&] { reflash(nullptr, nullptr, *device, plan); });
    EXPECT_TRUE(error.thrown);
    EXPECT_TRUE(contains(error.text, "Firmware image 5006 not found")) << error.text;
    EXPECT_TRUE(take_requests().empty());
}

} // namespace
