// What the K-line, J1850 VPW and echo-byte UART channels share: the baud-rate range, the PASS/BLOCK
// filter check, and the data-less status messages that some indications queue.
#pragma once
#include <cstdint>

#include "velkqx32.h"

class cPassThruChannel;

// 5 to 500,000 baud: the serial protocols leave the exact rate to the device.
bool serial_baud_is_valid(uint32_t rate);
inline bool iso_serial_baud_is_valid(uint32_t rate) { return serial_baud_is_valid(rate); }
inline bool vpw_baud_is_valid(uint32_t rate) { return serial_baud_is_valid(rate); }
inline bool ueb_baud_is_valid(uint32_t rate) { return serial_baud_is_valid(rate); }

enum class FilterCheckForm {
    // Also logs the first byte where the pattern sets a bit that the mask clears.
    with_no_effect_note,
    plain,
};

// Pattern, then mask (DataSize 1 to 12, the channel's ProtocolID), then equal sizes and TxFlags.
void validate_filter_msgs(cPassThruChannel& channel, const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern,
                          FilterCheckForm form);

// The equal-size and equal-TxFlags rules of a mask and a pattern (filters and repeat setups).
void require_matching_mask(cPassThruChannel& channel, const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern);

// The serial receivers' own indications, as data-less messages (the callback is called as for any
// message entering an empty queue): START_OF_MESSAGE for a receiver that knows the start indication
// (`knows_start`), RX_BREAK when `break_messages`; the break's end is taken silently. False for any
// other indication, which the channel's common handling takes.
bool queue_serial_indication(cPassThruChannel& channel, const uint8_t* indication, uint32_t length, bool knows_start,
                             bool break_messages);
