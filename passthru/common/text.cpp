/*
 * One byte, one character: widening zero-extends each byte, narrowing keeps each character's low
 * eight bits.
 */
#include "passthru/common/text.h"

std::wstring to_wide(std::string_view narrow)
{
    std::wstring wide(narrow.size(), L'\0');
    for (size_t i = 0; i < narrow.size(); ++i)
        wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(narrow[i]));
    return wide;
}

std::string to_narrow(std::wstring_view wide)
{
    std::string narrow(wide.size(), '\0');
    for (size_t i = 0; i < wide.size(); ++i)
        narrow[i] = static_cast<char>(static_cast<unsigned char>(wide[i] & 0xFF));
    return narrow;
}

std::string last_error_narrow(std::wstring_view wide)
{
    constexpr size_t narrowed_max = 80;
    constexpr size_t result_max = 79;
    // Only the text before the first NUL is kept.
    const size_t end = wide.find(L'\0');
    wide = wide.substr(0, end == std::wstring_view::npos ? wide.size() : end);
    wide = wide.substr(0, std::min(wide.size(), narrowed_max));
    std::string narrow;
    narrow.reserve(wide.size());
    for (wchar_t c : wide) {
        const auto code = static_cast<uint32_t>(c);
        // Unlike to_narrow, a character above 0xFF becomes '?' rather than its low byte: U+0101
        // gives '?' here but 0x01 there.
        narrow.push_back(code <= 0xFF ? static_cast<char>(code) : '?');
    }
    if (narrow.size() > result_max)
        narrow.resize(result_max);
    return narrow;
}
