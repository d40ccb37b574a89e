// Character encodings of the hive files: UTF-8, or UTF-16LE behind a byte-order mark as Windows exports
// them. Texts are full code points here (wchar_t is 32-bit); bad sequences read as U+FFFD.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vz::platform::registry_encoding {

// The file's bytes as UTF-8: a UTF-16LE file is transcoded, a UTF-8 byte-order mark is dropped.
std::string file_bytes_to_utf8(std::string_view bytes);

std::wstring utf8_to_wide(std::string_view utf8);
std::string wide_to_utf8(std::wstring_view text);

// Registry string data: UTF-16LE code units with the terminating NUL pair.
std::vector<uint8_t> wide_to_utf16le_data(std::wstring_view text);
// The text of such data up to its first NUL, and never beyond the data; surrogate pairs are joined.
std::wstring utf16le_data_to_wide(const std::vector<uint8_t>& data);

} // namespace vz::platform::registry_encoding
