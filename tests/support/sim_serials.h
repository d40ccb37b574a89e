// The serial numbers the tests give their simulated devices, and the names a host knows them by.
#pragma once
#include <string>

namespace vz::test {

inline constexpr const char* serial_1 = "QZ7SIM0001111111";
inline constexpr const char* serial_2 = "QZ7SIM0002222222";
inline constexpr const char* serial_3 = "QZ7SIM0003333333";

// The product name of the device with serial_1: the six serial characters after the model's.
inline constexpr const char* serial_1_product_name = "Velkordrive QZ7-111111";

// "Velkordrive QZ7 #" and the six serial characters the display name shows.
inline std::string display_name_of(const std::string& serial)
{
    return "Velkordrive QZ7 #" + serial.substr(9, 6);
}

} // namespace vz::test
