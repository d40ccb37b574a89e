#include "passthru/common/settings.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "passthru/common/debug_log.h"
#include "passthru/common/errors.h"
#include "passthru/common/format.h"
#include "passthru/common/text.h"
#include "platform/clock.h"
#include "platform/registry.h"

using vz::platform::HiveFile;
using vz::platform::RegistryHive;
using vz::platform::RegistryKey;

const wchar_t* const settings_key =
    L"Software\\PassThruSupport.04.04\\Torvane Technologies Inc. - Velkordrive QZ7";

namespace {

constexpr size_t text_buffer_bytes = 200;
constexpr size_t number_bytes = 4;

bool debug_log_once = false;

// A hive file far larger than any registry: the call that needs it fails, its text (a host reads at
// most 79 characters of it) naming the file; the full path goes to the debug log and, once for each
// hive, to standard error.
std::atomic<bool> oversized_said[2] = {false, false};

std::wstring too_large_text(const std::string& file)
{
    return wfmt(L"Registry file %s is larger than %d MiB and was not read", to_wide(file),
                static_cast<int>(vz::platform::largest_hive_bytes >> 20));
}

[[noreturn]] void hive_too_large(RegistryHive hive)
{
    const std::string file = vz::platform::registry_hive_path(hive);
    const std::wstring text = too_large_text(file);
    log_line(L"   %s", text);
    if (!oversized_said[hive == RegistryHive::machine ? 0 : 1].exchange(true))
        std::fprintf(stderr, "velkqx32: %s\n", to_narrow(text).c_str());
    throw valdraError(nullptr) << too_large_text(file.substr(file.rfind('/') + 1));
}

std::optional<RegistryKey> open_settings_key(RegistryHive hive)
{
    HiveFile file = HiveFile::read;
    auto key = RegistryKey::open(hive, settings_key, &file);
    if (file == HiveFile::too_large)
        hive_too_large(hive);
    return key;
}

std::optional<std::vector<uint8_t>> read_value_data(const std::optional<RegistryKey>& key, const wchar_t* name)
{
    if (!key)
        return std::nullopt;
    const auto value = key->value(name);
    if (!value)
        return std::nullopt;
    return value->data;
}

std::optional<std::vector<uint8_t>> read_value_data(RegistryHive hive, const wchar_t* name)
{
    return read_value_data(open_settings_key(hive), name);
}

// A text value as the 200-byte buffer receives it: it ends at its first NUL or at the end of the data.
std::optional<std::wstring> text_of(const std::optional<std::vector<uint8_t>>& data)
{
    if (!data || data->size() > text_buffer_bytes)
        return std::nullopt;
    std::wstring text;
    for (size_t i = 0; i + 1 < data->size(); i += 2) {
        const auto unit = static_cast<wchar_t>((*data)[i] | ((*data)[i + 1] << 8));
        if (unit == L'\0')
            break;
        text.push_back(unit);
    }
    return text;
}

std::optional<std::wstring> read_text(RegistryHive hive, const wchar_t* name)
{
    return text_of(read_value_data(hive, name));
}

// A number is the first four bytes of the data, whatever its type; longer data does not fit.
std::optional<uint32_t> read_number(const wchar_t* name)
{
    const auto data = read_value_data(RegistryHive::user, name);
    if (!data || data->size() > number_bytes)
        return std::nullopt;
    uint32_t number = 0;
    for (size_t i = 0; i < data->size(); ++i)
        number |= static_cast<uint32_t>((*data)[i]) << (8 * i);
    return number;
}

// A missing registration: the error's text (a host reads at most 79 characters of it) names the hive's
// file; the file's full path and the whole key go to the debug log and, once, to standard error.
std::atomic<bool> registration_said{false};

[[noreturn]] void registration_missing(const wchar_t* short_text, const std::wstring& what)
{
    const std::string file = vz::platform::registry_hive_path(RegistryHive::machine);
    log_line(L"   Failed to open HKLM\\%s in %s", what, to_wide(file));
    if (!registration_said.exchange(true))
        std::fprintf(stderr, "velkqx32: Failed to open HKLM\\%s in %s\n", to_narrow(what).c_str(), file.c_str());
    throw valdraError(nullptr) << short_text;
}

std::string log_folder()
{
    const char* folder = std::getenv("VZ_LOG_DIR");
    return folder && *folder ? folder : VZ_LOG_FOLDER;
}

} // namespace

std::wstring registry_function_library_folder()
{
    const std::wstring key_path = settings_key;
    const auto key = open_settings_key(RegistryHive::machine);
    if (!key)
        registration_missing(L"Failed to open HKLM\\...\\Velkordrive QZ7 in machine.reg", key_path);
    const auto path = text_of(read_value_data(key, L"FunctionLibrary"));
    if (!path)
        registration_missing(L"Failed to open HKLM\\...\\Velkordrive QZ7\\FunctionLibrary in machine.reg",
                             key_path + L"\\FunctionLibrary");
    const size_t separator = path->find_last_of(L"/\\");
    return separator == std::wstring::npos ? std::wstring() : path->substr(0, separator + 1);
}

bool registry_debug_enable()
{
    // Read before any call's own work, which cannot fail here: a user hive that cannot be used leaves
    // the log off, and the first call that needs a user setting says why.
    try {
        const auto value = read_number(L"DebugEnable");
        return value && *value != 0;
    } catch (const valdraErrorBase&) {
        return false;
    }
}

std::wstring registry_comm_port_ip_addr()
{
    return read_text(RegistryHive::user, L"CommPortIpAddr").value_or(std::wstring());
}

bool registry_dialogs_allowed()
{
    const auto value = read_number(L"DialogInhibit");
    return value && *value == 0;
}

bool registry_pname_inhibit()
{
    const auto value = read_number(L"PNameInhibit");
    return value && *value != 0;
}

bool registry_ignore_versions()
{
    const auto value = read_number(L"IgnoreVersions");
    return value && *value != 0;
}

std::string debug_log_file_path()
{
    const auto now = vz::platform::local_time_now();
    return to_narrow(wfmt(L"%s/%s_%04d-%02d-%02d_%02d-%02d-%02d_%04d.txt", log_folder(), L"VelkoQZ7",
                          now.year, now.month, now.day, now.hour, now.minute, now.second,
                          now.millisecond));
}

void open_debug_log()
{
    if (debug_log_once)
        return;
    debug_log_once = true;
    debug_log().enabled = registry_debug_enable();
    if (!debug_log().enabled)
        return;
    const std::string path = debug_log_file_path();
    if (!debug_log().open(path)) {
        // The log's only other trace would be its absence: a folder that is missing or not writable
        // is said once, where the person who switched the log on can see it.
        const int error = errno;
        std::fprintf(stderr, "velkqx32: DebugEnable is on, but the debug log cannot be written: %s: %s\n", path.c_str(),
                     std::strerror(error));
    }
}

void reset_registration_note_for_tests()
{
    registration_said = false;
    for (std::atomic<bool>& said : oversized_said)
        said = false;
}

void reset_debug_log_once_for_tests()
{
    debug_log_once = false;
    debug_log().close();
    debug_log().enabled = false;
}
