/*
 * Reads and writes the two hive files behind RegistryKey and the write functions. A read goes
 * through read_hive_file into a FileContent, which HiveReading parses into a HiveDocument;
 * RegistryKey::open copies its values and subkeys out of that document. While a RegistryReadScope
 * lives, the reading is kept in the thread's slot and reused; otherwise each open makes its own. A
 * write goes through write_value: it checks the path and name, creates the folder, takes an
 * exclusive flock on a lock file beside the hive, drops the thread's reading, re-reads the hive,
 * edits the document and replaces the file through a temporary and a rename. The thread-local
 * counter and pointer are the only state shared between calls.
 */
#include "platform/registry.h"

#include "platform/registry_format.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace vz::platform {
namespace {

namespace format = registry_format;

// Owns one descriptor and closes it when destroyed; a negative value means none is held, so a
// failed open can be wrapped directly and tested with valid().
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now and reports whether the close succeeded (it can report a failed write).
    bool reset() {
        // fd_ is cleared before the close, so a second reset or the destructor never closes the
        // same number twice.
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

// bytes is filled only when result is read. mode carries the file's permission bits to the
// replacement; a missing file keeps the default 0644.
struct FileContent {
    HiveFile result = HiveFile::missing;
    std::string bytes;
    mode_t mode = 0644;
};

// An empty path, which means no home folder was found, and ENOENT both read as missing. Any other
// open failure, a non-regular file or a failed read is unreadable.
FileContent read_hive_file(const std::string& path) {
    FileContent content;
    if (path.empty())
        return content;
    // Non-blocking, so that a fifo in the hive's place cannot hang the reader.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        content.result = errno == ENOENT ? HiveFile::missing : HiveFile::unreadable;
        return content;
    }
    struct stat st {};
    // fstat on the opened descriptor checks the very file that will be read, so a directory or a
    // device is refused here.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        content.result = HiveFile::unreadable;
        return content;
    }
    // The size test comes before any read, so a 5 MiB file is reported too_large without being
    // read at all.
    if (static_cast<uint64_t>(st.st_size) > largest_hive_bytes) {
        content.result = HiveFile::too_large;
        return content;
    }
    // Only the permission, setuid, setgid and sticky bits are kept, because replace_file hands
    // this value to fchmod.
    content.mode = st.st_mode & 07777;
    char buffer[8192];
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0)
            break;
        // EINTR repeats the same read. Any other error drops what was read so far, so partial
        // content is never parsed.
        if (n < 0) {
            if (errno == EINTR)
                continue;
            content.result = HiveFile::unreadable;
            content.bytes.clear();
            return content;
        }
        content.bytes.append(buffer, static_cast<size_t>(n));
        // A file that grows while it is read is held to the same bound.
        if (content.bytes.size() > largest_hive_bytes) {
            content.result = HiveFile::too_large;
            content.bytes.clear();
            return content;
        }
    }
    content.result = HiveFile::read;
    return content;
}

// One hive as read for a read scope, or for one open outside any.
struct HiveReading {
    // The bytes are parsed only when the read succeeded. Any other result gives a document over
    // empty text, so such a hive opens as an empty one.
    HiveReading(RegistryHive hive, std::string file_path, const FileContent& content)
        : path(std::move(file_path)), file(content.result),
          document(hive, file == HiveFile::read ? std::string_view(content.bytes) : std::string_view())
    {
    }
    // open compares this with the hive's current path and reads again when they differ, for
    // example after VZ_REGISTRY_DIR has changed.
    std::string path;
    HiveFile file;
    format::HiveDocument document;
};

struct ScopeReadings {
    // Indexed by hive_index: slot 0 is machine and slot 1 is user. An empty slot means the hive is
    // not read yet in this scope, or a write has dropped it.
    std::optional<HiveReading> hives[2];
};

// Plain values, so that the thread's storage needs no destructor: the readings live from the first
// open in the outermost scope to its end.
thread_local int read_scopes = 0;
thread_local ScopeReadings* scope_readings = nullptr;

size_t hive_index(RegistryHive hive)
{
    return hive == RegistryHive::machine ? 0 : 1;
}

// Called by a write before it re-reads the hive, so later opens in the same scope see the written
// state. Outside any scope the pointer is null and nothing happens.
void forget_scope_reading(RegistryHive hive)
{
    if (scope_readings != nullptr)
        scope_readings->hives[hive_index(hive)].reset();
}

// The fallbacks run in order: an absolute XDG_CONFIG_HOME, then a non-empty HOME plus /.config,
// then the home folder of the password entry. An empty result makes registry_hive_path empty.
std::string user_config_home() {
    // Only an absolute XDG_CONFIG_HOME counts; a relative one is to be ignored.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        return xdg;
    if (const char* home = std::getenv("HOME"); home && home[0])
        return std::string(home) + "/.config";
    // getpwuid_r stores the entry's strings in this buffer. If 16384 bytes are too few, the call
    // fails and the result is empty.
    std::vector<char> buffer(16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0])
        return std::string(found->pw_dir) + "/.config";
    return {};
}

// True only for the user hive at its default place. Its folders are then created with mode 0700
// instead of 0755.
bool uses_default_user_folder(RegistryHive hive) {
    const char* dir = std::getenv("VZ_REGISTRY_DIR");
    return hive == RegistryHive::user && !(dir && dir[0]);
}

// "/etc/passthru/machine.reg" gives "/etc/passthru", "/x" gives "/", and a name without a slash
// gives ".".
std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Calls mkdir on every prefix that ends just before a slash and on the whole path, so "/a/b" tries
// "/a" and then "/a/b". EEXIST is accepted at each step, so the final stat makes sure the last one
// is really a directory. mode applies only to folders created here.
bool make_folders(const std::string& folder, mode_t mode) {
    for (size_t pos = 1; pos <= folder.size(); ++pos) {
        if (pos != folder.size() && folder[pos] != '/')
            continue;
        const std::string part = folder.substr(0, pos);
        if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Loops because write may take fewer bytes than asked. A zero return counts as failure, so the
// loop cannot spin without progress.
bool write_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Readers never see a half-written hive: the new text goes to a temporary file in the same folder,
// reaches the disk, and then takes the hive's name in one rename.
bool replace_file(const std::string& path, const std::string& bytes, mode_t mode) {
    const std::string folder = folder_of(path);
    const std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    // mkostemp replaces the six X with a unique suffix. The leading dot and the shared folder keep
    // the rename within one file system.
    std::string temp = folder + "/." + base + ".XXXXXX";
    FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.valid())
        return false;
    // The new file gets the old hive's mode, and fsync puts its bytes on disk before the rename
    // can expose them.
    const bool written = ::fchmod(fd.get(), mode) == 0 && write_all(fd.get(), bytes) && ::fsync(fd.get()) == 0;
    // The descriptor is closed before the rename, so a close error, which can report a lost write,
    // also aborts. On any failure the temporary is removed and the old hive stays as it was.
    if (!fd.reset() || !written || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid())
        ::fsync(dir.get());  // makes the rename itself durable; the new file is complete either way
    return true;
}

// CR, LF and NUL would break the line-based file. The explicit length 3 makes the view include the
// NUL.
bool is_writable_name(std::wstring_view name) {
    return name.find_first_of(std::wstring_view(L"\r\n\0", 3)) == std::wstring_view::npos;
}

template <class MakeLine>
bool write_value(RegistryHive hive, const std::wstring& path, const std::wstring& name, MakeLine make_line) {
    std::vector<std::wstring> parts;
    // An empty path means the hive root. A path with an empty part, such as one with two
    // backslashes in a row, fails here, and nothing is written.
    if (!format::split_key_path(path, parts) || !is_writable_name(name) ||
        !std::all_of(parts.begin(), parts.end(), [](const auto& p) { return is_writable_name(p); }))
        return false;
    const std::string file = registry_hive_path(hive);
    if (file.empty())
        return false;
    const std::string folder = folder_of(file);
    if (!make_folders(folder, uses_default_user_folder(hive) ? 0700 : 0755))
        return false;

    // Writers of any process take turns on a lock file beside the hive; the hive itself is replaced,
    // so it cannot carry the lock.
    const std::string lock_path = file + ".lock";
    FileDescriptor lock(::open(lock_path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!lock.valid())
        return false;
    // Waits until no other writer holds the lock. EINTR restarts the wait; any other error gives
    // up.
    while (::flock(lock.get(), LOCK_EX) != 0)
        if (errno != EINTR)
            return false;

    // The hive is re-read under the lock instead of being taken from a scope reading, so changes
    // made by other processes are kept. Dropping the reading makes later opens on this thread read
    // the new file.
    forget_scope_reading(hive);
    FileContent current = read_hive_file(file);
    if (current.result == HiveFile::unreadable || current.result == HiveFile::too_large)
        return false;  // replacing a hive that could not be read would lose what it holds
    // A missing file gives an empty document, so the first write creates the hive with its key and
    // value.
    format::HiveDocument document(hive, current.bytes);
    document.set_value(parts, name, make_line);
    return replace_file(file, document.serialise(), current.mode);
}

} // namespace

// The environment is read on every call, and VZ_REGISTRY_DIR applies to both hives.
std::string registry_hive_path(RegistryHive hive) {
    const char* name = hive == RegistryHive::machine ? "machine.reg" : "user.reg";
    if (const char* dir = std::getenv("VZ_REGISTRY_DIR"); dir && dir[0])
        return std::string(dir) + "/" + name;
    if (hive == RegistryHive::machine)
        return "/etc/passthru/machine.reg";
    const std::string config = user_config_home();
    return config.empty() ? std::string() : config + "/passthru/user.reg";
}

RegistryReadScope::RegistryReadScope()
{
    ++read_scopes;
}

RegistryReadScope::~RegistryReadScope()
{
    // Nesting only counts. The outermost destructor alone frees the readings, so inner scopes
    // share the outer scope's readings.
    if (--read_scopes == 0) {
        delete scope_readings;
        scope_readings = nullptr;
    }
}

// Inside a scope the reading sits in the thread's slot and later opens reuse it. Outside a scope,
// own holds a one-off reading that ends with this call. The key copies its values and subkeys, so
// it stays usable after the reading is gone.
std::optional<RegistryKey> RegistryKey::open(RegistryHive hive, const std::wstring& path, HiveFile* file)
{
    const std::string file_path = registry_hive_path(hive);
    std::optional<HiveReading> own;
    if (read_scopes > 0 && scope_readings == nullptr)
        scope_readings = new ScopeReadings;
    std::optional<HiveReading>& reading = read_scopes > 0 ? scope_readings->hives[hive_index(hive)] : own;
    if (!reading || reading->path != file_path)
        reading.emplace(hive, file_path, read_hive_file(file_path));
    // file is set even when the path is malformed or the key is missing, so a caller can tell an
    // absent key from a hive that could not be read.
    if (file != nullptr)
        *file = reading->file;
    std::vector<std::wstring> parts;
    if (!format::split_key_path(path, parts))
        return std::nullopt;
    const format::HiveDocument& document = reading->document;
    // A key exists when any key line of this hive starts with its path. An intermediate key
    // without a line of its own therefore opens too, and the empty root path always exists.
    if (!document.key_exists(parts))
        return std::nullopt;
    RegistryKey key;
    key.hive_ = hive;
    key.path_ = path;
    key.values_ = document.values(parts);
    key.subkeys_ = document.subkeys(parts);
    return key;
}

// Linear search on case-insensitive names. values_ holds each name once, because
// HiveDocument::values merges duplicates.
std::optional<RegistryValue> RegistryKey::value(const std::wstring& name) const {
    for (const auto& [value_name, value] : values_)
        if (format::names_equal(value_name, name))
            return value;
    return std::nullopt;
}

std::vector<std::wstring> RegistryKey::subkeys() const { return subkeys_; }

bool registry_write_string(RegistryHive hive, const std::wstring& path, const std::wstring& name,
                           const std::wstring& text) {
    return write_value(hive, path, name,
                       [&](std::wstring_view spelled) { return format::format_string_value_line(spelled, text); });
}

bool registry_write_dword(RegistryHive hive, const std::wstring& path, const std::wstring& name, uint32_t value) {
    return write_value(hive, path, name,
                       [&](std::wstring_view spelled) { return format::format_dword_value_line(spelled, value); });
}

} // namespace vz::platform
