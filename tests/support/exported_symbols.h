// The names a shared library exports, as nm lists its dynamic symbols.
#pragma once
#include <set>
#include <sstream>
#include <string>

#include "support/program_process.h"
#include "support/wait_bound.h"

namespace vz::test {

// The defined dynamic symbols of `library` but the absolute ones; C++ names demangled with
// `demangled` (a demangled name may hold blanks).
inline std::set<std::string> exported_symbols(const std::string& library, bool demangled = false)
{
    std::vector<std::string> arguments{"-D", "--defined-only"};
    if (demangled)
        arguments.push_back("-C");
    arguments.push_back(library);
    const ProgramEnd listed = run_to_end("nm", arguments, {.input = Stream::inherited}, 4 * wait_bound);
    std::set<std::string> names;
    std::istringstream lines(listed.printed);
    for (std::string line; std::getline(lines, line);) {
        // Address, kind, name.
        const size_t kind_at = line.find(' ');
        const size_t name_at = kind_at == std::string::npos ? kind_at : line.find(' ', kind_at + 1);
        if (name_at != std::string::npos && line.compare(kind_at + 1, 1, "A") != 0)
            names.insert(line.substr(name_at + 1));
    }
    return names;
}

} // namespace vz::test
