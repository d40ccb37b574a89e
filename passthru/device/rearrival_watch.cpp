/*
 * The constructor arms a device-change window for the device's name and raises the link's
 * departure_expected flag, which the destructor lowers again. complete stops the link, waits for
 * the same instance to return within the timing bound and then starts the link again.
 */
#include "passthru/device/rearrival_watch.h"

#include <chrono>
#include <thread>

#include "passthru/common/errors.h"
#include "passthru/common/format.h"
#include "passthru/common/timing.h"
#include "passthru/device/device.h"
#include "passthru/device/device_commands.h"
#include "passthru/link/link_kind.h"
#include "platform/clock.h"

cRearrivalWatch::cRearrivalWatch(cPassThruDevice& device, bool departure_expected)
    : device_(device), window_(device.name)
{
    // The flag has not been raised yet when this throws, and no destructor runs for a half-built
    // watch.
    if (!window_.CreateHidden())
        throw valdraErrorDisconnect(&device_) << L"Cannot watch for the device's return after its reset";
    if (departure_expected)
        expect_departure();
}

void cRearrivalWatch::expect_departure()
{
    device_.link.departure_expected.store(true);
}

cRearrivalWatch::~cRearrivalWatch()
{
    device_.link.departure_expected.store(false);
}

void cRearrivalWatch::complete()
{
    device_.link.stop();
    if (is_bluetooth_link(device_.link_type))
        wait_bluetooth_settle();
    device_.link.join();
    // The flag is cleared only after the join, so the departure seen while the link winds down
    // still counts as expected.
    device_.link.departure_expected.store(false);
    const uint32_t bound_ms = timing().rearrival_ms;
    if (!window_.wait_for_arrival(bound_ms))
        throw valdraErrorDisconnect(&device_)
            << wformat_of(L"The device did not come back within %d ms of its reset", bound_ms);
    device_.link.start(device_.name);
}

void reset_and_await_rearrival(cPassThruDevice& device)
{
    cRearrivalWatch watch(device);
    reset_board(device);
    watch.complete();
}
