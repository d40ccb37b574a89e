// Entry lines print the caller's output buffers as pointers: their bytes are not texts yet.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "api_on_sim.h"

namespace {

std::string pointer_text(const void* pointer)
{
    char text[32];
    std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)));
    return text;
}

class BufferArguments : public api_test::ApiOnSim {};

TEST_F(BufferArguments, EntryLinesShowTheBuffersAsPointers)
{
    device_test::LogCapture log;
    // Filled to the last byte, without a terminator, as a caller's fresh buffers may be.
    char first[80], second[80], third[80];
    for (char* buffer : {first, second, third})
        std::memset(buffer, 'x', sizeof first);
    struct Case {
        const char* what;
        std::function<void()> call;
        std::string entry_line;
    };
    const Case cases[] = {
        {"PassThruGetLastError", [&] { pass_thru_get_last_error(first); }, "PTGetLastError(" + pointer_text(first) + ")"},
        {"PassThruReadVersion", [&] { pass_thru_read_version(77, first, second, third); },
         "PTReadVersion(77, " + pointer_text(first) + ", " + pointer_text(second) + ", " + pointer_text(third) + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.call();
        EXPECT_TRUE(log.contains(c.entry_line + "\r\n")) << log.text();
        EXPECT_FALSE(log.contains("xxxx")) << log.text();
    }
}

} // namespace
