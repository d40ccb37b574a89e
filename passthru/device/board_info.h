// One board slot of a device as the library keeps it, filled from the device's board table.
#pragma once
#include <array>
#include <cstdint>

#include "passthru/protocol/wire_protocol.h"

struct cBoardInfo {
    uint8_t board_bit = 0;      // slot i holds 1 << i
    uint8_t board_type = 0;     // 0 = no board
    uint8_t status = wire::BOARDSTATUS_UNKNOWN;
    uint32_t firmware_version = 0;
    uint32_t firmware_crc = 0;
    uint8_t firmware_valid = 0;
    uint32_t bootloader_version = 0;
    uint32_t bootloader_crc = 0;
    uint8_t bootloader_valid = 0;
};

using cBoardTable = std::array<cBoardInfo, wire::board_slots>;

// Slot `slot` as the board table's wire record describes it.
inline cBoardInfo board_info_from_wire(size_t slot, const wire::cWireBoardInfo& w)
{
    cBoardInfo b;
    b.board_bit = static_cast<uint8_t>(1u << slot);
    b.board_type = w.type;
    b.status = w.status;
    b.firmware_version = w.firmware_version;
    b.firmware_crc = w.firmware_crc;
    b.firmware_valid = w.firmware_valid != 0 ? 1 : 0;
    b.bootloader_version = w.bootloader_version;
    b.bootloader_crc = w.bootloader_crc;
    b.bootloader_valid = w.bootloader_valid != 0 ? 1 : 0;
    return b;
}
