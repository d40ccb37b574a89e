// A whole firmware update of one device: at most two passes, each reading the board table, starting
// a valid, accepted firmware that waits in the main board's boot code, then flashing what the plan
// says. A second pass runs only when the main board did not run its firmware in the first, and reads
// the board table afresh. The progress dialog's worker and PassThruFirmwareUpdate both run it.
#pragma once
#include <functional>

#include "passthru/device/board_info.h"
#include "velkqx32.h"

class cPassThruDevice;

// `before_reflash`, when set, runs in each pass just before its plan is run. Errors propagate. Returns
// the board table as the last pass saw it before its plan ran: its main board not running its firmware
// means that it did not run it after two passes either.
cBoardTable update_device_firmware(cPassThruDevice& device, FirmwareUpdateCallback callback, void* user_data,
                            const std::function<void()>& before_reflash = {});
