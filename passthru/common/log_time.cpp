/*
 * Log line times: seconds since the base tick, the millisecond difference taken modulo 2^32.
 */
#include "passthru/common/log_time.h"

#include "platform/clock.h"

std::atomic<uint32_t> log_time_base{0};

double log_seconds()
{
    return static_cast<uint32_t>(vz::platform::tick_count_ms() - log_time_base.load(std::memory_order_relaxed)) / 1000.0;
}
