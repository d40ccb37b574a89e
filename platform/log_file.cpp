#include "platform/log_file.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

namespace vz::platform {
namespace {

// One lock for every log file of the process: lines from the API threads, the reader threads and a
// firmware worker reach the file whole and in one order.
std::mutex& log_lock() {
    static std::mutex lock;
    return lock;
}

std::string with_crlf(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 16 + 2);
    for (char c : bytes) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

} // namespace

LogFile::~LogFile() { close(); }

bool LogFile::open(const std::string& path) {
    close();
    // Readable by others. The exclusive advisory lock keeps a second writer (another process that
    // picked the same name) from truncating and interleaving with this one; readers need no lock.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return false;
    }
    std::lock_guard guard(log_lock());
    fd_ = fd;
    return true;
}

bool LogFile::is_open() const {
    std::lock_guard guard(log_lock());
    return fd_ >= 0;
}

void LogFile::write(std::string_view bytes) {
    if (bytes.empty())
        return;
    const std::string converted = with_crlf(bytes);
    std::lock_guard guard(log_lock());
    if (fd_ < 0)
        return;
    size_t done = 0;
    while (done < converted.size()) {
        const ssize_t n = ::write(fd_, converted.data() + done, converted.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;  // a full disk or a lost file: the log stays silent, as a failed log does
        done += static_cast<size_t>(n);
    }
}

void LogFile::close() {
    int fd;
    {
        std::lock_guard guard(log_lock());
        fd = fd_;
        fd_ = -1;
    }
    if (fd >= 0)
        ::close(fd);
}

} // namespace vz::platform
