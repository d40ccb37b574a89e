// The waits of a device transaction: the first reply on the response queue that answers the request
// (its destination is the request's source and it carries the request's maj_tID).
#pragma once
#include <cstdint>

#include "passthru/link/pt_vlenfifo.h"

// The smallest replies accepted: a reply header with its status word, and the echo's frame header.
inline constexpr uint32_t response_min_length = 20;
inline constexpr uint32_t echo_min_length = 12;

// Waits one transaction time for the reply; replies of other transactions are discarded. Returns the
// reply's length; a time-out or an empty read raises the disconnect error for the queue's owner.
uint32_t data_block_for_response(cVFrameFIFO& queue, uint8_t* destination, const uint8_t* request,
                                 uint32_t capacity);

// Waits the echo-probe time for a reply of at least 12 bytes; 0 when none came. Raises nothing of
// its own.
uint32_t data_block_for_echo(cVFrameFIFO& queue, uint8_t* destination, const uint8_t* request,
                             uint32_t capacity);
