// The calling thread's last error text, as a host reads it with PassThruGetLastError.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "passthru/api/api_functions.h"

namespace api_test {

inline std::string last_error()
{
    char buffer[80];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(pass_thru_get_last_error(buffer), STATUS_NOERROR);
    return buffer;
}

} // namespace api_test
