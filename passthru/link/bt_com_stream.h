// The Bluetooth serial-port stream. It opens nothing: a link of this kind fails on its first read.
#pragma once
#include <string>

#include "passthru/link/polled_stream.h"

class cHardwareStreamBtCOM : public cPolledStream {
public:
    explicit cHardwareStreamBtCOM(cFIFO* owner_link) : cPolledStream(owner_link, handle) {}
    ~cHardwareStreamBtCOM() override { close(); }

    void initialize(const std::wstring& instance_id) override;
    void dump_stats(std::wostream& out) override;

private:
    vz::platform::WakeableStream handle;
};
