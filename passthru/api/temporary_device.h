// Device objects that an export makes for one call and that never get a DeviceID: marked broken and
// destroyed however the call ends. No close command is sent.
#pragma once

class cPassThruDevice;

// Marks a device object broken and destroys it; the pointer is cleared first. Null does nothing.
void drop_device(cPassThruDevice*& device);

class cTemporaryDevice {
public:
    cTemporaryDevice() = default;
    cTemporaryDevice(const cTemporaryDevice&) = delete;
    cTemporaryDevice& operator=(const cTemporaryDevice&) = delete;
    ~cTemporaryDevice() { drop_device(device); }

    // Where the opening puts the device object, also when an error follows.
    cPassThruDevice* device = nullptr;
};
