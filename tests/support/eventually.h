// A bounded wait on a condition that another thread or process makes true.
#pragma once
#include <chrono>
#include <functional>
#include <thread>

#include "support/wait_bound.h"

namespace vz::test {

// Waits (yielding, never sleeping) until `condition` holds, at most `bound`.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound = wait_bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace vz::test
