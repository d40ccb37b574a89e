/*
 * Reads and writes single registry values: the library path from the machine hive, and numbers and
 * texts from the user hive. read_data opens the key afresh on each call and returns the raw bytes.
 * read_text decodes them as UTF-16LE, and read_user_number assembles them low byte first.
 */
#include "config/device_key_values.h"

#include "platform/registry.h"
#include "platform/registry_encoding.h"

using vz::platform::RegistryHive;
using vz::platform::RegistryKey;

namespace {

// The buffers the values are read into: 100 characters for a text, 4 bytes for a number; longer data
// does not fit and reads as absent.
constexpr size_t text_buffer_bytes = 200;
constexpr size_t number_bytes = 4;

std::optional<std::vector<uint8_t>> read_data(RegistryHive hive, const std::wstring& key_path, const wchar_t* name)
{
    // An empty key path reads as absent, so no value at the hive's root is ever read.
    if (key_path.empty())
        return std::nullopt;
    const auto key = RegistryKey::open(hive, key_path);
    if (!key)
        return std::nullopt;
    auto value = key->value(name);
    if (!value)
        return std::nullopt;
    return std::move(value->data);
}

std::wstring read_text(RegistryHive hive, const std::wstring& key_path, const wchar_t* name)
{
    const auto data = read_data(hive, key_path, name);
    // The limit is in bytes. A 100-character text (200 bytes) still reads, while 101 characters
    // (202 bytes) give an empty text, just as a missing value does.
    if (!data || data->size() > text_buffer_bytes)
        return {};
    return vz::platform::registry_encoding::utf16le_data_to_wide(*data);
}

} // namespace

std::wstring read_function_library(const std::wstring& key_path)
{
    return read_text(RegistryHive::machine, key_path, L"FunctionLibrary");
}

std::optional<uint32_t> read_user_number(const std::wstring& key_path, const wchar_t* name)
{
    const auto data = read_data(RegistryHive::user, key_path, name);
    if (!data || data->size() > number_bytes)
        return std::nullopt;
    // Bytes 0x10, 0x27 give 0x2710 = 10000. Fewer than four bytes fill only the low bytes, and no
    // bytes at all give 0.
    uint32_t number = 0;
    for (size_t i = 0; i < data->size(); ++i)
        number |= static_cast<uint32_t>((*data)[i]) << (8 * i);
    return number;
}

std::wstring read_user_text(const std::wstring& key_path, const wchar_t* name)
{
    return read_text(RegistryHive::user, key_path, name);
}

void write_user_number(const std::wstring& key_path, const wchar_t* name, uint32_t value)
{
    // With an empty key path the write is skipped.
    if (!key_path.empty())
        vz::platform::registry_write_dword(RegistryHive::user, key_path, name, value);
}

void write_user_text(const std::wstring& key_path, const wchar_t* name, const std::wstring& text)
{
    if (!key_path.empty())
        vz::platform::registry_write_string(RegistryHive::user, key_path, name, text);
}
