// How long a test waits for what must come at once: long enough for a loaded machine and a sanitizer
// build, short enough that a hang fails its test rather than the whole run.
#pragma once
#include <chrono>

namespace vz::test {

inline constexpr std::chrono::seconds wait_bound{5};

} // namespace vz::test
