// Following a device through a reset: the watch is armed before the command that makes the device
// leave (the window is registered and the link told to expect the departure, so neither the device
// leaving is taken for a lost connection nor an early return missed); `complete` then closes the
// link, waits for the same device instance to arrive again and opens the link anew. A watch armed
// long before the reset expects the departure only from the reset on: a link lost before it is a
// lost connection.
#pragma once
#include "passthru/device/monitor_window.h"

class cPassThruDevice;

class cRearrivalWatch {
public:
    // Throws the disconnect error when the window cannot be created: no return could be seen.
    explicit cRearrivalWatch(cPassThruDevice& device, bool departure_expected = true);
    cRearrivalWatch(const cRearrivalWatch&) = delete;
    cRearrivalWatch& operator=(const cRearrivalWatch&) = delete;
    ~cRearrivalWatch();

    // Right before the command that makes the device leave.
    void expect_departure();

    // The device not back within the timing record's re-arrival time is the disconnect error; the
    // stream's open error propagates when it is back but cannot be opened.
    void complete();

private:
    cPassThruDevice& device_;
    CMonitorWindow window_;
};

// The whole cycle around a reset of the main board.
void reset_and_await_rearrival(cPassThruDevice& device);
