#include "link_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "passthru/common/debug_log.h"
#include "passthru/common/thread_library.h"
#include "support/temp_folder.h"

namespace {

// The link's threads, mutexes and conditions come from the process in these tests.
struct BindThreads : ::testing::Environment {
    void SetUp() override { bind_pthreads_from_process(); }
};
const auto* const bind_threads = ::testing::AddGlobalTestEnvironment(new BindThreads);

} // namespace

namespace link_test {

LogCapture::LogCapture()
{
    path_ = vz::test::make_temp_file("vzlinklog-");
    debug_log().open(path_);
    debug_log().enabled = true;
}

LogCapture::~LogCapture()
{
    debug_log().enabled = false;
    debug_log().close();
    ::unlink(path_.c_str());
}

std::string LogCapture::text()
{
    debug_log().flush();
    std::ifstream in(path_, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

bool eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace link_test
