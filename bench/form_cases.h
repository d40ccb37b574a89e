// The CAN receive flood and the confirmed CAN transmit through the library of each binary form, from one
// source built once per form (form_cases.cpp): the LP64 library against the 32-bit one in the same run.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#define VZ_BENCH_FORM_CASES                                                                                            \
    /* Frames per second read in batches of 100 after `frames` are put on the bus; `lost` gets the                     \
       frames that never came out. */                                                                                  \
    double receive(const std::string& library, const std::string& bus_path, size_t frames, size_t& lost,               \
                   double& seconds);                                                                                   \
    /* Microseconds per write of 100 frames with a Timeout, until each is reported sent. */                            \
    double confirmed_transmit(const std::string& library, size_t batches, double& seconds);

namespace vz::bench::form32 {
VZ_BENCH_FORM_CASES
}
namespace vz::bench::form64 {
VZ_BENCH_FORM_CASES
}
#undef VZ_BENCH_FORM_CASES
