// The reflash plan: which images to write to which boards, from a device's board table. Only boards
// whose boot code or firmware is invalid or fails its check get an item; boards in address order,
// boot code before firmware on the same board.
#pragma once
#include <cstdint>
#include <set>

#include "passthru/device/board_info.h"

enum ReflashKind : uint32_t {
    reflash_bootloader = 0,
    reflash_firmware = 1,
};

struct cReflashItem {
    uint32_t kind; // ReflashKind
    uint8_t board_bit;
    uint32_t image_kind; // ImageKind

    // The plan's order; an item of the same board and kind is the same item.
    friend bool operator<(const cReflashItem& a, const cReflashItem& b)
    {
        return a.board_bit != b.board_bit ? a.board_bit < b.board_bit : a.kind < b.kind;
    }
};

using cReflashPlan = std::set<cReflashItem>;

// Throws "Unrecognized board type" for a board of an unknown type whose valid flag lets a check run.
cReflashPlan build_reflash_plan(const cBoardTable& boards);

// The bytes of every item's image, each image counted once per item. A missing image is an error.
uint32_t total_image_size(const cReflashPlan& plan);
