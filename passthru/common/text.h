// The library's only conversions between narrow and wide text: one byte, one character.
#pragma once
#include <string>
#include <string_view>

std::wstring to_wide(std::string_view narrow);
std::string to_narrow(std::wstring_view wide);

// The narrow copy of a last-error text that callers receive: at most 79 characters, characters that
// have no narrow form become '?'.
std::string last_error_narrow(std::wstring_view wide);
