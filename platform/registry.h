// The registry: two hives, each one `.reg` text file. Every open re-reads its file; writes replace it
// atomically under an advisory lock.
#pragma once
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

// Location of a hive's file: $VZ_REGISTRY_DIR/{machine,user}.reg, else /etc/passthru/machine.reg and
// $XDG_CONFIG_HOME/passthru/user.reg (~/.config by default).
std::string registry_hive_path(RegistryHive hive);

// A snapshot of one key, taken when it is opened. Key and value names compare case-insensitively.
class RegistryKey {
public:
    // Opens an existing key (path below the hive root, backslash-separated); nullopt when missing.
    static std::optional<RegistryKey> open(RegistryHive hive, const std::wstring& path);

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
