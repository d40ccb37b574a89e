#include "platform/device_notifications.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vz::platform {
namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_ONLYDIR;
// While the directory cannot be watched (not created yet, or removed) the watch is tried again.
constexpr int kRetryMs = 500;

std::string configured_directory()
{
    const char* dir = std::getenv("VZ_DEVICE_DIR");
    return dir && *dir ? dir : VZ_DEVICE_INTERFACE_CLASS;
}

class DirectoryWatcher {
public:
    uint64_t subscribe(DeviceChangeCallback callback)
    {
        std::string dir = configured_directory();
        std::lock_guard lock(mutex_);
        start_locked();
        uint64_t id = ++last_id_;
        subscribers_.emplace(id, std::move(callback));
        // The watch is in place before this returns, so nothing that happens afterwards is missed.
        if (dir != dir_ || wd_ < 0) {
            if (wd_ >= 0)
                inotify_rm_watch(inotify_fd_, wd_);
            dir_ = dir;
            wd_ = inotify_add_watch(inotify_fd_, dir_.c_str(), kWatchMask);
        }
        wake();
        return id;
    }

    void unsubscribe(uint64_t id)
    {
        bool on_watcher_thread;
        {
            std::lock_guard lock(mutex_);
            subscribers_.erase(id);
            on_watcher_thread = std::this_thread::get_id() == thread_id_;
        }
        // Wait for a dispatch round that may still be calling it, unless this is that round.
        if (!on_watcher_thread)
            std::lock_guard dispatching(dispatch_mutex_);
    }

private:
    void start_locked()
    {
        if (inotify_fd_ >= 0)
            return;
        inotify_fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        std::thread thread([this] { run(); });
        thread_id_ = thread.get_id();
        thread.detach(); // serves the process until it ends
    }

    void wake()
    {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
    }

    void run()
    {
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            int timeout = -1;
            {
                std::lock_guard lock(mutex_);
                if (wd_ < 0 && !subscribers_.empty()) {
                    wd_ = inotify_add_watch(inotify_fd_, dir_.c_str(), kWatchMask);
                    if (wd_ < 0)
                        timeout = kRetryMs;
                }
            }
            pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
            if (poll(fds, 2, timeout) < 0 && errno != EINTR)
                continue;
            if (fds[1].revents & POLLIN) {
                uint64_t count;
                [[maybe_unused]] ssize_t n = read(wake_fd_, &count, sizeof count);
            }
            if (fds[0].revents & POLLIN) {
                ssize_t length = read(inotify_fd_, buffer, sizeof buffer);
                if (length > 0)
                    handle_events(buffer, static_cast<size_t>(length));
            }
        }
    }

    struct Change {
        DeviceChangeKind kind;
        std::string path;
    };

    void handle_events(const char* buffer, size_t length)
    {
        std::vector<Change> changes;
        {
            std::lock_guard lock(mutex_);
            for (size_t at = 0; at + sizeof(inotify_event) <= length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += sizeof(inotify_event) + event->len;
                if (event->wd != wd_)
                    continue; // a directory watched before
                if (event->mask & IN_IGNORED) {
                    wd_ = -1; // the directory went away; watched again when it is back
                    continue;
                }
                if (event->len == 0 || (event->mask & IN_ISDIR))
                    continue;
                std::string path = dir_ + "/" + event->name;
                if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
                    // A node already gone again may have been a device that left at once: its
                    // removal follows, so report both rather than lose the pair.
                    struct stat st;
                    if (lstat(path.c_str(), &st) != 0 || S_ISSOCK(st.st_mode))
                        changes.push_back({DeviceChangeKind::arrival, std::move(path)});
                } else if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
                    changes.push_back({DeviceChangeKind::removal, std::move(path)});
                }
            }
        }
        for (const Change& change : changes)
            dispatch(change);
    }

    void dispatch(const Change& change)
    {
        std::lock_guard dispatching(dispatch_mutex_);
        std::vector<uint64_t> ids;
        {
            std::lock_guard lock(mutex_);
            for (const auto& entry : subscribers_)
                ids.push_back(entry.first);
        }
        for (uint64_t id : ids) {
            DeviceChangeCallback callback;
            {
                std::lock_guard lock(mutex_);
                auto it = subscribers_.find(id);
                if (it == subscribers_.end())
                    continue; // unsubscribed by an earlier callback of this round
                callback = it->second;
            }
            callback(change.kind, change.path);
        }
    }

    std::mutex mutex_;          // subscribers and the watch
    std::mutex dispatch_mutex_; // held while callbacks run
    std::map<uint64_t, DeviceChangeCallback> subscribers_;
    uint64_t last_id_ = 0;
    std::string dir_;
    int wd_ = -1;
    int inotify_fd_ = -1;
    int wake_fd_ = -1;
    std::thread::id thread_id_;
};

DirectoryWatcher& watcher()
{
    // Never destroyed: its thread runs until the process ends.
    static DirectoryWatcher* instance = new DirectoryWatcher;
    return *instance;
}

} // namespace

uint64_t subscribe_device_changes(DeviceChangeCallback callback)
{
    return watcher().subscribe(std::move(callback));
}

void unsubscribe_device_changes(uint64_t subscription)
{
    watcher().unsubscribe(subscription);
}

} // namespace vz::platform
