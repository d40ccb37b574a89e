/*
 * Judges a board's boot code and firmware against a fixed table of known board types. Each check
 * first finds the board's row, failing on an unknown type, and only then consults the registry's
 * IgnoreVersions flag.
 */
#include "passthru/device/board_checks.h"

#include "passthru/common/errors.h"
#include "passthru/common/settings.h"
#include "passthru/device/firmware_image.h"

namespace {

constexpr uint32_t version(uint32_t major, uint32_t minor, uint32_t release, uint32_t build)
{
    // Packs one byte per part, major highest, so packed values compare in version order;
    // version(1, 1, 10, 0) is 0x01010A00. Each part must fit in 8 bits.
    return major << 24 | minor << 16 | release << 8 | build;
}

constexpr uint32_t boot_1_1_8 = version(1, 1, 8, 0);
constexpr uint32_t boot_1_1_10 = version(1, 1, 10, 0);
constexpr uint32_t boot_1_1_14 = version(1, 1, 14, 0);
constexpr uint32_t boot_1_2_0 = version(1, 2, 0, 0);

// Linear lookup returns the first row whose type matches, so a duplicated type would shadow its
// later row.
constexpr cBoardType board_types[] = {
    {1, image_kind_firmware, image_kind_bootloader, boot_1_1_8},
    {2, image_kind_firmware, image_kind_bootloader, boot_1_1_8},
    {3, image_kind_firmware, image_kind_bootloader, boot_1_1_8},
    {4, image_kind_firmware, image_kind_bootloader, boot_1_1_8},
    {5, image_kind_firmware, image_kind_bootloader, boot_1_1_10},
    {6, image_kind_firmware, image_kind_bootloader, boot_1_1_8},
    {7, image_kind_firmware, image_kind_bootloader, boot_1_1_8},
    {8, image_kind_firmware, image_kind_bootloader, boot_1_1_8},
    {9, image_kind_firmware, image_kind_bootloader, boot_1_1_8},
    {10, image_kind_firmware, image_kind_bootloader, boot_1_1_14},
    {11, image_kind_firmware, image_kind_bootloader, boot_1_1_14},
    {12, image_kind_firmware, image_kind_bootloader, boot_1_1_8},
    {13, image_kind_firmware, image_kind_bootloader, boot_1_2_0},
    {14, image_kind_firmware, image_kind_bootloader, boot_1_2_0},
};

const cBoardType& board_type_row(const cBoardInfo& board)
{
    const cBoardType* row = find_board_type(board.board_type);
    if (row == nullptr)
        throw valdraError(nullptr) << L"Unrecognized board type";
    return *row;
}

} // namespace

const cBoardType* find_board_type(uint8_t board_type)
{
    for (const cBoardType& row : board_types)
        if (row.board_type == board_type)
            return &row;
    return nullptr;
}

bool bootloader_ok(const cBoardInfo& board)
{
    const cBoardType& row = board_type_row(board);
    // The row is looked up before the flag is read, so an unknown type throws even with
    // IgnoreVersions set.
    if (registry_ignore_versions())
        return true;
    // For type 5 the minimum is 1.1.10: a valid board reporting 1.1.8 (0x01010800) fails.
    return board.bootloader_valid != 0 && board.bootloader_version >= row.min_bootloader_version;
}

bool firmware_ok(const cBoardInfo& board)
{
    const cBoardType& row = board_type_row(board);
    // The firmware image is loaded and its CRC taken before IgnoreVersions is read, so that work
    // happens even when the result is accepted anyway.
    const uint32_t image_crc = load_firmware_image(row.firmware_image).crc();
    if (registry_ignore_versions())
        return true;
    return board.firmware_valid != 0 && board.firmware_crc == image_crc;
}
