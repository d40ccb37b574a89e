// What an open device costs while nothing happens: its threads wait asleep, not polling.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "support/velksim_host.h"
#include "velkqx32.h"

namespace {

double process_cpu_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

class IdleHost : public vz::test::VelksimHost {};

TEST_F(IdleHost, AnOpenDeviceWithAChannelCostsNextToNoProcessorWhileIdle)
{
    uint32_t device_id = 0, channel_id = 0;
    ASSERT_EQ(open(nullptr, &device_id), STATUS_NOERROR) << error_text();
    ASSERT_EQ(connect(device_id, CAN, 0, 500000, &channel_id), STATUS_NOERROR) << error_text();

    // The second of idleness is the measurement itself. A thread that spins costs about a whole
    // second; asleep, the library's threads cost about a millisecond.
    const double before = process_cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double spent = process_cpu_seconds() - before;
    EXPECT_LT(spent, 0.1) << "seconds of processor time in one idle second";
    EXPECT_EQ(close(device_id), STATUS_NOERROR);
}

} // namespace
