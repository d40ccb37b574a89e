/*
 * One counter, starting at 0, shared by every allocate_id caller.
 */
#include "passthru/common/handle_ids.h"

uint32_t& handle_counter()
{
    static uint32_t counter = 0;
    return counter;
}
