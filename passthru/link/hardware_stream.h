// The USB stream: the device interface opened for exclusive use.
#pragma once
#include <string>

#include "passthru/link/polled_stream.h"
#include "platform/usb_device.h"

class cHardwareStream : public cPolledStream {
public:
    explicit cHardwareStream(cFIFO* owner_link) : cPolledStream(owner_link, handle) {}
    ~cHardwareStream() override { close(); }

    // Finds the interface of the instance id and opens it; throws `valdraError` (ERR_FAILED) when it
    // is not present or cannot be had.
    void initialize(const std::wstring& instance_id) override;

    void dump_stats(std::wostream& out) override;

private:
    vz::platform::UsbDevice handle;
};
