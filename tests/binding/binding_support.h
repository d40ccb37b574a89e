// What the binding's tests share: the thrown texts, a binding's fields, whether a library is loaded,
// and a machine hive with the registered PassThru devices of a test.
#pragma once
#include <dlfcn.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "apigate.h"
#include "support/temp_environment.h"

namespace binding_test {

// The narrow text that `action` throws; empty when it throws none.
inline std::string thrown_text(const std::function<void()>& action)
{
    try {
        action();
    } catch (const char* text) {
        return text;
    }
    return {};
}

// Whether the process holds the library at `path` loaded (looked up by the name it was loaded by).
inline bool resident(const std::string& path)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

// The eighteen fields of a binding as they are stored: the entry points, then the module handle.
inline std::array<void*, 18> fields(const j2534device& device)
{
    std::array<void*, 18> stored;
    static_assert(sizeof(stored) == sizeof(j2534device));
    std::memcpy(stored.data(), static_cast<const void*>(&device), sizeof(stored));
    return stored;
}

// One key below HKEY_LOCAL_MACHINE\Software\PassThruSupport.04.04, its value lines in .reg form.
struct DeviceKey {
    std::string key;
    std::vector<std::string> values;
};

inline std::string text_value(const std::string& name, const std::string& text)
{
    return "\"" + name + "\"=\"" + vz::test::TempEnvironment::escaped(text) + "\"";
}

inline void write_devices(const vz::test::TempEnvironment& env, const std::vector<DeviceKey>& keys)
{
    std::string hive = "Windows Registry Editor Version 5.00\r\n\r\n";
    for (const DeviceKey& key : keys) {
        hive += "[HKEY_LOCAL_MACHINE\\Software\\PassThruSupport.04.04\\" + key.key + "]\r\n";
        for (const std::string& line : key.values)
            hive += line + "\r\n";
        hive += "\r\n";
    }
    vz::test::TempEnvironment::write_file(env.registry_dir() + "/machine.reg", hive);
}

// A device key with all four values.
inline DeviceKey device_key(const std::string& key, const std::string& vendor, const std::string& name,
                            const std::string& library, const std::string& config = {})
{
    DeviceKey device{key, {text_value("Vendor", vendor), text_value("Name", name), text_value("FunctionLibrary", library)}};
    if (!config.empty())
        device.values.push_back(text_value("ConfigApplication", config));
    return device;
}

} // namespace binding_test
