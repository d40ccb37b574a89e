// The time base of the debug log's line times, read by every layer that logs.
#pragma once
#include <atomic>
#include <cstdint>

// Milliseconds of the tick count at the first PassThruOpen; 0 until then.
extern std::atomic<uint32_t> log_time_base;

// Seconds since `log_time_base`, as log lines print them.
double log_seconds();
