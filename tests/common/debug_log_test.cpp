// The debug log as several threads write it: whole lines only, and the lines of one call together.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "passthru/common/debug_log.h"
#include "passthru/common/settings.h"
#include "support/temp_environment.h"

namespace {

TEST(DebugLog, NoLineLandsOnAnotherAndTheLinesOfACallStayTogether)
{
    vz::test::TempEnvironment env;
    reset_debug_log_once_for_tests();
    const std::string path = env.log_dir() + "/lines.txt";
    ASSERT_TRUE(debug_log().open(path));
    debug_log().enabled = true;

    std::promise<void> entry_written;
    std::promise<void> others_written;
    std::thread call([&, others = others_written.get_future()] {
        const cDebugLog::cCallRecord record;
        // An entry line left open while its call waits, as a read leaves its own.
        log_text(L"<< 0.100s PTReadMsgs(2, 0x1, 1, 50)");
        entry_written.set_value();
        others.wait();
        log_line(L"");
        log_line(L"   Msg[0] of the call");
    });
    entry_written.get_future().wait();
    // A reader thread's line, and a line that its thread writes in two pieces around another's.
    log_line(L"Rx on the reader thread");
    log_text(L"written in ");
    std::thread([] { log_line(L"another thread's line"); }).join();
    log_text(L"two pieces\n");
    others_written.set_value();
    call.join();

    reset_debug_log_once_for_tests();
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "Rx on the reader thread\r\n"
                          "another thread's line\r\n"
                          "written in two pieces\r\n"
                          "<< 0.100s PTReadMsgs(2, 0x1, 1, 50)\r\n"
                          "   Msg[0] of the call\r\n");
}

} // namespace
