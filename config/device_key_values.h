// The values the configuration program reads and writes under the chosen device key: the library's
// path in the machine hive, and the per-user options that the interface library reads. Each read and
// each write opens the key on its own; a missing key or value reads as absent, and a write whose key
// cannot be created is skipped, as is every write without a device key.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

// `FunctionLibrary` under HKEY_LOCAL_MACHINE; empty when missing or longer than 99 characters.
std::wstring read_function_library(const std::wstring& key_path);

// The per-user values under HKEY_CURRENT_USER.
std::optional<uint32_t> read_user_number(const std::wstring& key_path, const wchar_t* name);
std::wstring read_user_text(const std::wstring& key_path, const wchar_t* name);
void write_user_number(const std::wstring& key_path, const wchar_t* name, uint32_t value);
void write_user_text(const std::wstring& key_path, const wchar_t* name, const std::wstring& text);

inline constexpr const wchar_t* debug_enable_value = L"DebugEnable";
inline constexpr const wchar_t* dialog_inhibit_value = L"DialogInhibit";
inline constexpr const wchar_t* comm_port_ip_addr_value = L"CommPortIpAddr";
