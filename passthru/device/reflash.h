// Writes a reflash plan into a device over its started link, image by image, following the device
// through the resets that the main board's items need, and reports progress to a callback.
#pragma once
#include "passthru/device/reflash_plan.h"
#include "velkqx32.h"

class cPassThruDevice;

// Errors of the transactions and of the re-arrival watch propagate; the device is then in whatever
// state the last command left it. A null callback means no reports. The link is left started.
void reflash(FirmwareUpdateCallback callback, void* user_data, cPassThruDevice& device, const cReflashPlan& plan);
