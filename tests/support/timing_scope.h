// The library's timing record for one test, restored afterwards.
#pragma once
#include "passthru/common/timing.h"

namespace vz::test {

class TimingScope {
public:
    TimingScope() : saved_(timing()) {}
    TimingScope(const TimingScope&) = delete;
    TimingScope& operator=(const TimingScope&) = delete;
    ~TimingScope() { timing() = saved_; }

private:
    cTimingRecord saved_;
};

} // namespace vz::test
