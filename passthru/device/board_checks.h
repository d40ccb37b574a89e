// Whether a board's boot code and firmware are acceptable, by the table of board types: the boot code
// must be valid and at least the type's minimum version, the firmware valid and carrying the CRC of
// the library's firmware image. The registry's IgnoreVersions accepts both.
#pragma once
#include <cstdint>

#include "passthru/device/board_info.h"

struct cBoardType {
    uint8_t board_type;
    uint32_t firmware_image;   // image kind
    uint32_t bootloader_image; // image kind
    uint32_t min_bootloader_version;
};

// The row of a board type; null for a type the library does not know.
const cBoardType* find_board_type(uint8_t board_type);

// Both throw `valdraError` "Unrecognized board type" for a type without a row.
bool bootloader_ok(const cBoardInfo& board);
bool firmware_ok(const cBoardInfo& board);
