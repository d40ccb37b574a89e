#include "passthru/api/temporary_device.h"

#include <exception>

#include "passthru/device/device.h"

void drop_device(cPassThruDevice*& device)
{
    cPassThruDevice* dropped = device;
    device = nullptr;
    if (dropped == nullptr)
        return;
    try {
        dropped->state.connection_broken();
    } catch (const std::exception&) {
        // Its destruction stops the link and waits for the reader thread all the same.
    }
    delete_device(dropped);
}
