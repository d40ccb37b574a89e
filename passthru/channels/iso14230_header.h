// The header rule of ISO 14230 messages: which of the eight layouts a message's format byte names,
// the DataSize that layout allows and the DataSize the header announces.
#pragma once
#include <cstdint>

#include "velkqx32.h"

class cPassThruChannel;

struct cIso14230Format {
    const wchar_t* name = nullptr;
    uint32_t transmit_min = 0;
    uint32_t transmit_max = 0;
    uint32_t periodic_min = 0;
    uint32_t periodic_max = 0;
};

// Indexed by: bit 0 a separate length byte, bit 1 address bytes, bit 2 the message carries its own
// checksum (ISO9141_NO_CHECKSUM).
extern const cIso14230Format iso14230_format_limits[8];

enum class Iso14230Limits { transmit, periodic };

struct cIso14230Header {
    // -1 for the exception mode (format bits 01), which has no layout of its own.
    int index = -1;
    uint32_t min_size = 0;
    uint32_t max_size = 0;
    // 0 when the header announces none.
    uint32_t expected_size = 0;
};

// Throws ERR_INVALID_MSG for an empty message, one below its layout's minimum, or one whose DataSize
// differs from what its header announces. The maximum is the caller's to apply.
cIso14230Header parse_iso14230_header(cPassThruChannel& channel, const uint8_t* data, uint32_t data_size,
                                      Iso14230Limits limits);
