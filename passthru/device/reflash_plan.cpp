/*
 * Builds the plan from the board table and sums the sizes of the images it names; the set keeps
 * items in board-then-kind order and drops a second item of the same board and kind.
 */
#include "passthru/device/reflash_plan.h"

#include "passthru/device/board_checks.h"
#include "passthru/device/firmware_image.h"

cReflashPlan build_reflash_plan(const cBoardTable& boards)
{
    cReflashPlan plan;
    for (const cBoardInfo& board : boards) {
        if (board.board_type == 0)
            continue;
        // With a valid flag of 0 no check runs, so a board of an unknown type adds nothing then.
        const cBoardType* row = find_board_type(board.board_type);
        // A valid flag of 0 adds the image whenever the type is known; a nonzero flag adds it only
        // when the check fails.
        if (board.bootloader_valid == 0 ? row != nullptr : !bootloader_ok(board))
            plan.insert({reflash_bootloader, board.board_bit, row->bootloader_image});
        if (board.firmware_valid == 0 ? row != nullptr : !firmware_ok(board))
            plan.insert({reflash_firmware, board.board_bit, row->firmware_image});
    }
    return plan;
}

uint32_t total_image_size(const cReflashPlan& plan)
{
    uint32_t total = 0;
    // Each item loads its image again just to read its size, so an image named twice is counted
    // twice.
    for (const cReflashItem& item : plan)
        total += load_firmware_image(item.image_kind).size;
    return total;
}
