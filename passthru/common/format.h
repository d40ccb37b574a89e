// Printf-style wide formats for log lines and error texts, on Boost.Format. A value kind with its own
// stream output prints in its own form whatever the conversion letter; raw pointers print as fixed-width
// hexadecimal, as the log's "%p" fields expect.
#pragma once
#include <boost/format.hpp>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

struct cPointerText {
    const void* pointer;
};
std::wostream& operator<<(std::wostream& out, cPointerText p);

namespace vz::detail {

// Narrow texts are Latin-1: one byte, one character.
inline std::wstring latin1_widened(std::string_view text)
{
    std::wstring wide(text.size(), L'\0');
    for (size_t i = 0; i < text.size(); ++i)
        wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    return wide;
}

template <class T>
decltype(auto) format_arg(const T& value)
{
    using U = std::remove_cv_t<std::remove_pointer_t<std::decay_t<T>>>;
    if constexpr (std::is_pointer_v<std::decay_t<T>> && !std::is_same_v<U, wchar_t> && !std::is_same_v<U, char>)
        return cPointerText{static_cast<const void*>(value)};
    else if constexpr (std::is_same_v<std::decay_t<T>, const char*> || std::is_same_v<std::decay_t<T>, char*>)
        return latin1_widened(std::string_view(value));
    else if constexpr (std::is_same_v<std::decay_t<T>, std::string>)
        return latin1_widened(value);
    else if constexpr (std::is_same_v<std::decay_t<T>, uint8_t> || std::is_same_v<std::decay_t<T>, int8_t>)
        return static_cast<int>(value);
    else if constexpr (requires { typename std::decay_t<T>::prints_own_form; }) {
        // Rendered apart, so the conversion's base, case and prefix cannot reach its number.
        std::wostringstream own;
        own << value;
        return own.str();
    }
    else
        return (value);
}

} // namespace vz::detail

// A wide format object with its arguments bound; never throws on a count mismatch.
template <class... Args>
boost::wformat wformat_of(const wchar_t* format, const Args&... args)
{
    boost::wformat f(format);
    f.exceptions(boost::io::no_error_bits);
    (void)std::initializer_list<int>{((void)(f % vz::detail::format_arg(args)), 0)...};
    return f;
}

template <class... Args>
std::wstring wfmt(const wchar_t* format, const Args&... args)
{
    return wformat_of(format, args...).str();
}
