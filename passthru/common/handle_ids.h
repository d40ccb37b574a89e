// The library's one handle counter: DeviceIDs, ChannelIDs, FilterIDs and MsgIDs all draw from it, so
// the channel layer can hand out its ids without reaching up into the API's state.
#pragma once
#include <cstdint>

uint32_t& handle_counter();

// A handle that is neither 0 nor a key of `target`.
template <class Map>
uint32_t allocate_id(const Map& target)
{
    for (;;) {
        const uint32_t candidate = handle_counter()++;
        if (candidate != 0 && target.find(candidate) == target.end())
            return candidate;
    }
}
