// The details document of one device: its serial, the vehicle battery voltage and every present board
// with the versions and checksums of its boot code and firmware, as a tree of elements and as the
// narrow XML text that PassThruReadDetails hands out.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "passthru/common/xml_node.h"
#include "passthru/device/board_info.h"

// What the document reads from the device beyond the board table, in the order it needs it: the main
// board's serial, then (only when the main board runs its firmware) the voltage in millivolts, then
// the serial of each board that gets one.
struct cDetailsReads {
    std::function<std::wstring()> device_serial;
    std::function<uint32_t()> voltage_mv;
    std::function<std::wstring(uint8_t board_bit)> board_serial;
};

// The tree from PassThruInterface down; the reads' errors propagate and the tree made so far goes.
cXmlNode build_details_tree(const cBoardTable& boards, const cDetailsReads& reads);

// The tree's formatted text, measured and written by the same pass, one byte per character.
std::string details_text_of(const cXmlNode& top);
