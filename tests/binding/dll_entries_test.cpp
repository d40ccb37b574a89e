// The registered libraries as the binding reads them from the machine hive.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>

#include "binding/dll_entries.h"
#include "binding_support.h"
#include "support/temp_environment.h"

namespace {

using binding_test::device_key;

// The times a file was opened since the watch began, as the kernel queued them with each open. Its
// closes are watched too: the kernel merges an event into an unread one just like it.
class OpenCount {
public:
    explicit OpenCount(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd_ < 0 || inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_CLOSE_NOWRITE) < 0)
            ADD_FAILURE() << "no watch on " << path << ": " << errno;
    }
    OpenCount(const OpenCount&) = delete;
    OpenCount& operator=(const OpenCount&) = delete;
    ~OpenCount() { close(fd_); }

    int opens()
    {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                return opens_;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                opens_ += (event->mask & IN_OPEN) != 0 ? 1 : 0;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int fd_;
    int opens_ = 0;
};

// The list key and the key of each library come from one reading: a hive that changes meanwhile
// cannot mix two states in one list, and many libraries cost one reading of the file.
TEST(DllEntries, TheListAndEachLibrarysKeyComeFromOneReadingOfTheHive)
{
    vz::test::TempEnvironment env;
    binding_test::write_devices(env, {device_key("one", "V", "1", "/lib/one.so"), device_key("two", "V", "2", "/lib/two.so"),
                                      device_key("three", "V", "3", "/lib/three.so")});
    OpenCount count(env.registry_dir() + "/machine.reg");
    cPassThruDllEntrySet entries;
    read_registry_entries(entries);
    EXPECT_EQ(entries.size(), 3u);
    EXPECT_EQ(count.opens(), 1);
}

} // namespace
