/*
 * Checks how cValdraAddress orders and encodes itself, how map_threadsafe answers lookups, and,
 * when threads are not bound from the process, how load_pthreads binds the threads library from
 * the folder the machine hive registers. Each ThreadLibrary test builds a temporary environment
 * and writes a machine hive that points into the environment's own lib folder. It then unbinds the
 * function table and places or replaces the library there by symlink. This lets a failed load and
 * a later retry happen within one process.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "passthru/common/errors.h"
#include "passthru/common/lock.h"
#include "passthru/common/thread_library.h"
#include "passthru/common/valdra_address.h"
#include "support/built_files.h"
#include "support/temp_environment.h"

namespace {

TEST(ValdraAddress, OrdersByBoardThenResource)
{
    // Board is compared first, so resource 9 on board 1 still sorts below resource 0 on board 2.
    EXPECT_LT((cValdraAddress{1, 9}), (cValdraAddress{2, 0}));
    EXPECT_LT((cValdraAddress{2, 0}), (cValdraAddress{2, 1}));
    // from_wire and wire must round-trip the same 16-bit value for the no-device address.
    EXPECT_EQ(cValdraAddress::from_wire(0xFF01), no_device_channel_address);
    EXPECT_EQ(no_device_channel_address.wire(), 0xFF01);
}

TEST(MapThreadsafe, LookupOfAbsentKeyIsNull)
{
    bind_pthreads_from_process();
    map_threadsafe<cValdraAddress, int*> map;
    int value = 5;
    map.insert_locked({1, 2}, &value);
    EXPECT_EQ(map.lookup({1, 2}), &value);
    // An absent key yields nullptr rather than an error, and size counts only the one insert.
    EXPECT_EQ(map.lookup({2, 1}), nullptr);
    EXPECT_EQ(map.size(), 1u);
}

#if !defined(VZ_BIND_THREADS_FROM_PROCESS)
// The threads library's load fails with its one error text.
void expect_load_error(const char* why)
{
    // Any return from load_pthreads is a failure; why names the case that wrongly succeeded.
    try {
        load_pthreads();
        ADD_FAILURE() << why;
    } catch (valdraErrorBase& error) {
        // A missing library and an incomplete one both surface as this same code and text.
        EXPECT_EQ(error.code, 7u);
        EXPECT_EQ(error.frozen_text(), L"Failed to load " VZ_THREADS_LIBRARY_NAME);
    }
}

TEST(ThreadLibrary, BindsFromTheRegisteredFolderOnly)
{
    vz::test::TempEnvironment env;
    const std::string folder = env.root() + "/lib";
    std::filesystem::create_directories(folder);
    // The registered library path sets the folder in which load_pthreads looks for the threads
    // library.
    env.write_machine_hive(folder + "/libvelkqx32.so");

    // Clears any earlier binding so that the load really runs against this folder.
    unbind_pthreads_for_tests();
    expect_load_error("bound without the threads library in the folder");

    // After a failed load, the next call with the library in place binds it.
    std::filesystem::create_symlink(std::string(vz::built::library_dir) + "/" VZ_THREADS_LIBRARY_NAME,
                                    folder + "/" VZ_THREADS_LIBRARY_NAME);
    EXPECT_NO_THROW(load_pthreads());
    // A successful load fills the function table, so sampled entries are non-null.
    EXPECT_NE(pthreads().mutex_lock, nullptr);
    EXPECT_NE(pthreads().cond_timedwait, nullptr);
}

TEST(ThreadLibrary, ALibraryLackingAFunctionIsALoadErrorAndBindsNothing)
{
    vz::test::TempEnvironment env;
    const std::string folder = env.root() + "/lib";
    std::filesystem::create_directories(folder);
    env.write_machine_hive(folder + "/libvelkqx32.so");
    const std::string threads = folder + "/" VZ_THREADS_LIBRARY_NAME;
    // partial_threads is a built library that lacks some of the functions load_pthreads requires.
    std::filesystem::create_symlink(vz::built::partial_threads, threads);

    unbind_pthreads_for_tests();
    // The table is copied before the failed load so the test can show that the load changed no
    // entry.
    const cThreadFunctions before = pthreads();
    expect_load_error("bound a threads library that lacks functions");
    EXPECT_EQ(pthreads().create, before.create);
    EXPECT_EQ(pthreads().join, before.join);

    // Not bound: the next call tries again and binds the whole library.
    std::filesystem::remove(threads);
    // Replacing the link in place with the full library shows that a failed load leaves nothing
    // behind to block a retry.
    std::filesystem::create_symlink(std::string(vz::built::library_dir) + "/" VZ_THREADS_LIBRARY_NAME, threads);
    EXPECT_NO_THROW(load_pthreads());
    EXPECT_NE(pthreads().cond_destroy, nullptr);
}
#endif

} // namespace
