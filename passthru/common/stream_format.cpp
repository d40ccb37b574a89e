/*
 * Writes hex through a guard that restores the stream's base, fill and width afterwards.
 */
#include "passthru/common/stream_format.h"

#include <iomanip>

std::wostream& write_hex(std::wostream& out, uint32_t value, int digits)
{
    StreamFormatGuard guard(out);
    return out << std::hex << std::nouppercase << std::noshowbase << std::right << std::setfill(L'0')
               << std::setw(digits) << value;
}
