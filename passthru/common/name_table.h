// The building blocks of the value-name tables: runs of names for consecutive values, looked up by
// range without allocation, and the "<number>:<name>" form that every named value prints as.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>

struct NameRun {
    uint32_t first;
    std::span<const wchar_t* const> names;
};

// A run whose names belong to first..last; a list that does not fill its range fails to compile.
template <size_t N>
consteval NameRun name_run(uint32_t first, uint32_t last, const wchar_t* const (&names)[N])
{
    if (last < first || last - first + 1 != N)
        throw "the names of a run must fill its range";
    return {first, names};
}

// The name of `value`, or null when no run holds it.
constexpr const wchar_t* find_name(std::span<const NameRun> runs, uint32_t value)
{
    for (const NameRun& run : runs)
        if (value - run.first < run.names.size())
            return run.names[value - run.first];
    return nullptr;
}

constexpr uint32_t names_in(std::span<const NameRun> runs)
{
    size_t count = 0;
    for (const NameRun& run : runs)
        count += run.names.size();
    return static_cast<uint32_t>(count);
}

constexpr const wchar_t* find_name_or(std::span<const NameRun> runs, uint32_t value, const wchar_t* missing)
{
    const wchar_t* name = find_name(runs, value);
    return name ? name : missing;
}

// The number in the stream's current base, ":", the name.
inline std::wostream& write_number_and_name(std::wostream& out, uint32_t value, const wchar_t* name)
{
    return out << value << L':' << name;
}
