#include "link_test_support.h"

#include <gtest/gtest.h>

#include "passthru/common/thread_library.h"

namespace {

// The link's threads, mutexes and conditions come from the process in these tests.
struct BindThreads : ::testing::Environment {
    void SetUp() override { bind_pthreads_from_process(); }
};
const auto* const bind_threads = ::testing::AddGlobalTestEnvironment(new BindThreads);

} // namespace
