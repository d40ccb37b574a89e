// A whole firmware update of one device: at most two passes, each reading the board table, starting
// a valid, accepted firmware that waits in the main board's boot code, then flashing what the plan
// says. A second pass runs only when the main board did not run its firmware in the first, and reads
// the board table afresh. The progress dialog's worker and PassThruFirmwareUpdate both run it.
#pragma once
#include <functional>

#include "velkqx32.h"

class cPassThruDevice;

// `before_reflash`, when set, runs in each pass just before its plan is run. Errors propagate.
void update_device_firmware(cPassThruDevice& device, FirmwareUpdateCallback callback, void* user_data,
                            const std::function<void()>& before_reflash = {});
