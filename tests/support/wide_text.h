// The tests' text between narrow literals and the wide texts the code under test takes and gives: one
// byte, one character, as the library converts; a character above 0xFF has no narrow form and reads as
// '?', so a test never mistakes it for the byte it would shorten to.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace vz::test {

inline std::wstring wide(std::string_view text)
{
    std::wstring out(text.size(), L'\0');
    for (size_t i = 0; i < text.size(); ++i)
        out[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    return out;
}

inline std::string narrow(std::wstring_view text)
{
    std::string out(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i)
        out[i] = static_cast<uint32_t>(text[i]) <= 0xFF ? static_cast<char>(text[i]) : '?';
    return out;
}

// A null text reads "<null>", so an answer that is missing shows in the failure.
inline std::string narrow(const wchar_t* text)
{
    return text != nullptr ? narrow(std::wstring_view(text)) : "<null>";
}

} // namespace vz::test
