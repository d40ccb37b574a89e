// The registry: two hives, each one `.reg` text file. Every open re-reads its file, unless a read
// scope of the thread has read it already; writes replace it atomically under an advisory lock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vz::platform {

enum class RegistryHive { machine, user };

// The registry's type numbers; a `hex(N)` value of the file carries any other number N as it is.
enum class RegistryValueType : uint32_t { string = 1, binary = 3, dword = 4 };

struct RegistryValue {
    RegistryValueType type = RegistryValueType::string;
    // Data as Windows stores it: a string as UTF-16LE with its terminating NUL, a dword as 4 bytes LE.
    std::vector<uint8_t> data;
};

// What the latest read of a hive's file found. A hive that is missing, unreadable or too large reads
// as an empty one.
enum class HiveFile { read, missing, unreadable, too_large };

// No registry a program wrote comes near this; a larger file is neither read nor replaced.
inline constexpr size_t largest_hive_bytes = 4 * 1024 * 1024;

// While one lives on a thread, the hives are read there at most once each and every key opened there
// comes from that reading: the reads of one call see one state of each hive, and a call that reads
// many values reads the file once. Scopes nest; a write on the thread drops its hive's reading.
class RegistryReadScope {
public:
    RegistryReadScope();
    ~RegistryReadScope();
    RegistryReadScope(const RegistryReadScope&) = delete;
    RegistryReadScope& operator=(const RegistryReadScope&) = delete;
};

// Location of a hive's file: $VZ_REGISTRY_DIR/{machine,user}.reg, else /etc/passthru/machine.reg and
// $XDG_CONFIG_HOME/passthru/user.reg (~/.config by default).
std::string registry_hive_path(RegistryHive hive);

// A snapshot of one key, taken when it is opened. Key and value names compare case-insensitively.
class RegistryKey {
public:
    // Opens an existing key (path below the hive root, backslash-separated); nullopt when missing.
    // `file`, when given, receives what the reading of the hive's file found.
    static std::optional<RegistryKey> open(RegistryHive hive, const std::wstring& path, HiveFile* file = nullptr);

    std::optional<RegistryValue> value(const std::wstring& name) const;
    // Subkey names in file order.
    std::vector<std::wstring> subkeys() const;

private:
    RegistryHive hive_ = RegistryHive::machine;
    std::wstring path_;
    std::vector<std::pair<std::wstring, RegistryValue>> values_;
    std::vector<std::wstring> subkeys_;
};

// Writes one value, creating missing keys; false when the file cannot be replaced.
bool registry_write_string(RegistryHive hive, const std::wstring& path, const std::wstring& name,
                           const std::wstring& text);
bool registry_write_dword(RegistryHive hive, const std::wstring& path, const std::wstring& name,
                          uint32_t value);

} // namespace vz::platform
