/*
 * Prints a pointer as zero-padded uppercase hex (16 digits on a 64-bit build), then restores the
 * stream's flags and fill.
 */
#include "passthru/common/format.h"

#include <iomanip>

std::wostream& operator<<(std::wostream& out, cPointerText p)
{
    const auto flags = out.flags();
    const auto fill = out.fill();
    out << std::hex << std::uppercase << std::setfill(L'0') << std::setw(sizeof(void*) * 2)
        << reinterpret_cast<uintptr_t>(p.pointer);
    out.flags(flags);
    out.fill(fill);
    return out;
}
