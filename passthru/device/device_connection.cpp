/*
 * Lets code outside the device object mark its connection broken; a null device is ignored.
 */
#include "passthru/api/export_frame.h"
#include "passthru/device/device.h"

void mark_connection_broken(cPassThruDevice* device)
{
    if (device != nullptr)
        device->state.connection_broken();
}
