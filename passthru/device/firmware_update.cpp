/*
 * Updates one device's firmware in at most two passes, all under one registry read scope. Each
 * pass reads the board table, starts the main board's waiting firmware when it is valid and
 * accepted, builds a plan from the table as it then stands and runs that plan.
 */
#include "passthru/device/firmware_update.h"

#include "passthru/device/board_checks.h"
#include "passthru/device/device_commands.h"
#include "passthru/device/reflash.h"
#include "passthru/device/reflash_plan.h"
#include "platform/registry.h"

namespace {

constexpr int max_passes = 2;

bool main_board_runs_firmware(const cBoardTable& boards)
{
    return boards[0].status == wire::BOARDSTATUS_FIRMWARE;
}

} // namespace

cBoardTable update_device_firmware(cPassThruDevice& device, FirmwareUpdateCallback callback, void* user_data,
                                   const std::function<void()>& before_reflash)
{
    // The version checks of every board and pass read IgnoreVersions from one reading of the hive.
    const vz::platform::RegistryReadScope registry_reads;
    bool again = true;
    cBoardTable boards;
    // A board already running firmware, or one that starts it on the jump, ends the loop after
    // this pass. A board without valid firmware keeps `again` true, so a second pass runs. The
    // plan runs in every pass either way.
    for (int pass = 0; again && pass < max_passes; ++pass) {
        get_board_info(device, boards);
        if (main_board_runs_firmware(boards)) {
            again = false;
        } else if (boards[0].firmware_valid != 0 && firmware_ok(boards[0])) {
            jump_to_firmware(device);
            get_board_info(device, boards);
            again = !main_board_runs_firmware(boards);
        }
        const cReflashPlan plan = build_reflash_plan(boards);
        if (before_reflash)
            before_reflash();
        reflash(callback, user_data, device, plan);
    }
    return boards;
}
