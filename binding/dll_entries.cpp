/*
 * Reads the registered PassThru libraries from the machine hive into a set ordered by name.
 * read_registry_entries opens the list key, then each subkey by its full path, and fills four
 * fields through string_value. string_value decodes UTF-16LE bytes with text_of, which joins
 * surrogate pairs into single wide characters.
 */
#include "binding/dll_entries.h"

#include <cstdint>
#include <vector>

#include "platform/registry.h"

using vz::platform::RegistryHive;
using vz::platform::RegistryKey;
using vz::platform::RegistryValueType;

namespace {

const std::wstring j2534_key = L"Software\\PassThruSupport.04.04";

char32_t utf16_unit(const std::vector<uint8_t>& data, size_t at)
{
    // The low byte comes first: bytes 0x41, 0x00 give the unit 0x0041.
    return static_cast<char32_t>(data[at] | (data[at + 1] << 8));
}

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit < 0xDC00; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit < 0xE000; }

// Registry string data (UTF-16LE) up to its terminating zero, and never beyond the data.
std::wstring text_of(const std::vector<uint8_t>& data)
{
    std::wstring text;
    // The loop steps by two while a whole unit remains, so a trailing odd byte is dropped. Data
    // without a zero unit is read to its end.
    for (size_t at = 0; at + 1 < data.size(); at += 2) {
        char32_t unit = utf16_unit(data, at);
        if (unit == 0)
            break;
        if (is_high_surrogate(unit) && at + 3 < data.size() && is_low_surrogate(utf16_unit(data, at + 2))) {
            // The pair 0xD83D, 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the
            // extra step skips the low unit. A lone surrogate is kept as it is.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (utf16_unit(data, at + 2) - 0xDC00);
            at += 2;
        }
        text.push_back(static_cast<wchar_t>(unit));
    }
    return text;
}

std::wstring string_value(const RegistryKey& key, const wchar_t* name)
{
    const auto value = key.value(name);
    if (!value || value->type != RegistryValueType::string)
        return {};
    return text_of(value->data);
}

} // namespace

int compare_entry_names(const cPassThruDllEntry& a, const cPassThruDllEntry& b)
{
    const int order = a.Name.compare(b.Name);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

void read_registry_entries(cPassThruDllEntrySet& entries)
{
    entries.clear();
    // The list key and each library's key come from one reading of the hive.
    const vz::platform::RegistryReadScope registry_reads;
    const auto devices = RegistryKey::open(RegistryHive::machine, j2534_key);
    if (!devices)
        return;
    for (const std::wstring& subkey : devices->subkeys()) {
        const auto device = RegistryKey::open(RegistryHive::machine, j2534_key + L"\\" + subkey);
        if (!device)
            continue;
        // std::set::insert keeps the entry already present for a Name. The first subkey wins, and
        // later ones with the same Name are dropped, including extra nameless ones.
        entries.insert(cPassThruDllEntry{
            .Vendor = string_value(*device, L"Vendor"),
            .Name = string_value(*device, L"Name"),
            .FunctionLibrary = string_value(*device, L"FunctionLibrary"),
            .ConfigApplication = string_value(*device, L"ConfigApplication"),
        });
    }
}
