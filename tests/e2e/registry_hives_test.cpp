// The registry's hive files as a J2534 host's calls read them: the built library loaded with dlopen,
// the device served by velksim in a process of its own, the opens of the hive files watched.
#include <gtest/gtest.h>

#include <climits>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

#include "platform/registry.h"
#include "support/velksim_host.h"
#include "velkqx32.h"

namespace {

// The opens of each file in a folder since the last `take`.
class FileOpens {
public:
    explicit FileOpens(const std::string& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        watching_ = fd_ >= 0 && ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN) >= 0;
    }
    FileOpens(const FileOpens&) = delete;
    FileOpens& operator=(const FileOpens&) = delete;
    ~FileOpens()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    bool watching() const { return watching_; }

    // The events of an open are queued before the open returns: what a finished call opened is here.
    std::map<std::string, int> take()
    {
        std::map<std::string, int> opens;
        alignas(inotify_event) char buffer[64 * (sizeof(inotify_event) + NAME_MAX + 1)];
        ssize_t n = 0;
        while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0)
                    ++opens[event->name];
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return opens;
    }

private:
    int fd_;
    bool watching_ = false;
};

using RegistryHives = vz::test::VelksimHost;

// An open asks the user hive for several settings, and the inspection asks it again for each board:
// the call reads the file once all the same.
TEST_F(RegistryHives, EachCallReadsEachHiveFileOnce)
{
    FileOpens opens(env->registry_dir());
    ASSERT_TRUE(opens.watching());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        uint32_t device_id = 0;
        ASSERT_EQ(open(nullptr, &device_id), STATUS_NOERROR) << error_text();
        std::map<std::string, int> opened = opens.take();
        EXPECT_EQ(opened["user.reg"], 1);
        // The machine hive is read only until the library has bound its threads library.
        EXPECT_LE(opened["machine.reg"], 1);
        EXPECT_EQ(close(device_id), STATUS_NOERROR);
    }
}

// No registry comes near 4 MiB: a user hive that large is not read, and the open says which file it is.
TEST_F(RegistryHives, AUserHiveFarLargerThanAnyRegistryFailsTheOpenNamingTheFile)
{
    const std::string user_hive = env->registry_dir() + "/user.reg";
    ASSERT_EQ(::truncate(user_hive.c_str(), static_cast<off_t>(vz::platform::largest_hive_bytes) + 1), 0);
    uint32_t device_id = 0xDEAD;
    EXPECT_EQ(open(nullptr, &device_id), ERR_FAILED);
    EXPECT_EQ(error_text(), "Registry file user.reg is larger than 4 MiB and was not read");
    EXPECT_EQ(device_id, 0xDEADu);
    // Once the file is a registry again, the device opens.
    env->write_user_hive("");
    ASSERT_EQ(open(nullptr, &device_id), STATUS_NOERROR) << error_text();
    EXPECT_EQ(close(device_id), STATUS_NOERROR);
}

} // namespace
