/*
 * Holds the library's single timing record, built on the first call.
 */
#include "passthru/common/timing.h"

cTimingRecord& timing()
{
    static cTimingRecord record;
    return record;
}
