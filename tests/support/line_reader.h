// Lines out of a byte stream that comes in pieces, for the tests' clients of programs and sockets.
#pragma once
#include <optional>
#include <string>

namespace vz::test {

// The next line of `pending` without its line feed, calling `fill` (which appends to `pending` and is
// false once nothing more comes) until one is complete; none when `fill` gives up first.
template <class Fill>
std::optional<std::string> next_line(std::string& pending, Fill fill)
{
    for (;;) {
        const size_t end = pending.find('\n');
        if (end != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return line;
        }
        if (!fill())
            return std::nullopt;
    }
}

} // namespace vz::test
