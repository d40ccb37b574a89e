// The registry file reader: a hive file of any bytes (UTF-8, or UTF-16LE behind its byte-order
// mark). Every key is listed with its values; then one value is written and the file read again,
// which must hold the value written.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry_encoding.h"
#include "platform/registry_format.h"

namespace {

namespace format = vz::platform::registry_format;
namespace encoding = vz::platform::registry_encoding;
using vz::platform::RegistryHive;
using vz::platform::RegistryValueType;
using Path = std::vector<std::wstring>;

// Every key below `path` down to a few levels; the first key found with a value is kept in `chosen`.
void walk(const format::HiveDocument& document, const Path& path, int depth, size_t& budget, Path& chosen)
{
    if (depth == 0 || budget == 0)
        return;
    --budget;
    for (const auto& [name, value] : document.values(path)) {
        if (value.type == RegistryValueType::string)
            (void)encoding::utf16le_data_to_wide(value.data);
        if (chosen.empty())
            chosen = path;
    }
    for (const std::wstring& sub : document.subkeys(path)) {
        Path deeper = path;
        deeper.push_back(sub);
        if (!document.key_exists(deeper))
            std::abort();
        walk(document, deeper, depth - 1, budget, chosen);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const RegistryHive hive = (data[0] & 1) ? RegistryHive::user : RegistryHive::machine;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    format::HiveDocument document(hive, bytes);
    size_t budget = 64;
    Path chosen;
    walk(document, {}, 8, budget, chosen);
    if (chosen.empty())
        chosen = {L"SOFTWARE", L"Fuzz"};

    const std::wstring name = L"FuzzValue";
    document.set_value(chosen, name, [](std::wstring_view spelled) {
        return format::format_dword_value_line(spelled, 0x1234ABCD);
    });
    const format::HiveDocument again(hive, document.serialise());
    bool found = false;
    for (const auto& [value_name, value] : again.values(chosen))
        if (format::names_equal(value_name, name))
            found = value.type == RegistryValueType::dword && value.data == std::vector<uint8_t>{0xCD, 0xAB, 0x34, 0x12};
    if (!found)
        std::abort();
    return 0;
}
