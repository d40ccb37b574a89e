// The CAN receive flood and the CAN transmit through the library of each binary form, from one source
// built once per form (form_cases.cpp): the 32-bit library's rows, and the LP64 library against the
// 32-bit one in the same run.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace vz::bench {

// The flood's frame on the bus, and the frame each transmit case sends.
inline constexpr const char* flood_line = "can6-14 123#0011223344556677";
inline constexpr uint32_t tx_id = 0x123;
inline constexpr uint8_t tx_data[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
inline constexpr size_t tx_batch = 100;
inline constexpr size_t rx_batch = 100;

} // namespace vz::bench

#define VZ_BENCH_FORM_CASES                                                                                            \
    /* Frames per second read in batches of 100 after `frames` are put on the bus; `lost` adds the                     \
       frames that never came out. */                                                                                  \
    double receive(const std::string& library, const std::string& bus_path, size_t frames, size_t& lost,               \
                   double& seconds);                                                                                   \
    /* Microseconds per write of 100 frames: with a `timeout`, until each is reported sent; with 0, queued. */         \
    double transmit(const std::string& library, size_t batches, uint32_t timeout, double& seconds);

namespace vz::bench::form32 {
VZ_BENCH_FORM_CASES
}
namespace vz::bench::form64 {
VZ_BENCH_FORM_CASES
}
#undef VZ_BENCH_FORM_CASES
