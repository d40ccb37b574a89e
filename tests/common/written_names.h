// What a name writer of the log puts out for one value, and a table row of such cases.
#pragma once
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>

namespace names_test {

using Writer = std::wostream& (*)(std::wostream&, uint32_t);

inline std::wstring written(Writer writer, uint32_t value)
{
    std::wostringstream out;
    writer(out, value);
    return out.str();
}

struct WrittenCase {
    Writer writer;
    uint32_t value;
    const wchar_t* text;
};

} // namespace names_test
