// An incoming-message callback that counts its calls in the std::atomic<int> it is given.
#pragma once
#include <atomic>

namespace vz::test {

inline void count_call(void* user_data)
{
    ++*static_cast<std::atomic<int>*>(user_data);
}

} // namespace vz::test
