// A flush inside a call: the call's lines so far are on the file before the call ends, as a long
// call's progress (or the entry line of a call that may never return) must be.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "passthru/common/debug_log.h"
#include "passthru/common/settings.h"
#include "support/temp_environment.h"

namespace {

std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DebugLogFlush, ACallsLinesReachTheFileAtItsFlushNotOnlyAtItsEnd)
{
    vz::test::TempEnvironment env;
    reset_debug_log_once_for_tests();
    const std::string path = env.log_dir() + "/flushed.txt";
    ASSERT_TRUE(debug_log().open(path));
    debug_log().enabled = true;
    {
        const cDebugLog::cCallRecord record;
        log_line(L"PTClose(1)");
        log_text(L"   not ended");
        EXPECT_EQ(file_text(path), "");
        debug_log().flush();
        EXPECT_EQ(file_text(path), "PTClose(1)\r\n") << "an ended line waits for no end of the call";
        log_line(L", then ended");
    }
    reset_debug_log_once_for_tests();
    EXPECT_EQ(file_text(path), "PTClose(1)\r\n   not ended, then ended\r\n");
}

} // namespace
