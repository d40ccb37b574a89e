// Reflash plans from board tables: which boards get which images, in which order, and their sizes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "passthru/device/firmware_image.h"
#include "passthru/device/reflash_plan.h"
#include "platform/resources.h"
#include "sim/firmware_reflash.h"
#include "support/firmware_update_support.h"

using namespace update_test;

namespace {

// The simulator's current and outdated boot code versions and firmware CRCs. In the cases below a
// current value passes the plan's checks, and an outdated one adds an item for that board.
constexpr uint32_t current_boot = vz::sim::current_bootloader_version;
constexpr uint32_t current_crc = vz::sim::current_firmware_crc;
constexpr uint32_t old_boot = vz::sim::outdated_bootloader_version;
constexpr uint32_t old_crc = vz::sim::outdated_firmware_crc;

// One board to place in the table: index is its slot, and the other fields are copied as they
// stand into that slot's cBoardInfo.
struct Slot {
    size_t index;
    uint8_t type;
    uint32_t bootloader_version;
    uint8_t bootloader_valid;
    uint32_t firmware_crc;
    uint8_t firmware_valid;
};

// Every slot gets board_bit 1 << slot, so slot 0 shows as b1, slot 3 as b8 and slot 7 as b128 in
// the item strings. Only the named slots get a type and image data; the rest keep the table's
// defaults.
cBoardTable table_of(const std::vector<Slot>& slots)
{
    cBoardTable boards;
    for (size_t i = 0; i < boards.size(); ++i)
        boards[i].board_bit = static_cast<uint8_t>(1u << i);
    for (const Slot& s : slots) {
        cBoardInfo& b = boards[s.index];
        b.board_type = s.type;
        // Each named board is reported as running firmware, so the cases differ only in versions,
        // CRCs and valid flags.
        b.status = wire::BOARDSTATUS_FIRMWARE;
        b.bootloader_version = s.bootloader_version;
        b.bootloader_valid = s.bootloader_valid;
        b.firmware_crc = s.firmware_crc;
        b.firmware_valid = s.firmware_valid;
    }
    return boards;
}

// "b<board bit>:boot" or "b<board bit>:fw" per item, in plan order.
std::vector<std::string> items_of(const cReflashPlan& plan)
{
    std::vector<std::string> out;
    for (const cReflashItem& item : plan) {
        const bool boot = item.kind == reflash_bootloader;
        // Also checks that the item's image kind agrees with its kind, so every test that lists
        // items checks this pairing too.
        EXPECT_EQ(item.image_kind, boot ? image_kind_bootloader : image_kind_firmware);
        out.push_back("b" + std::to_string(item.board_bit) + (boot ? ":boot" : ":fw"));
    }
    return out;
}

using Items = std::vector<std::string>;

TEST(ReflashPlan, BoardTables)
{
    RegistryScope registry;
    struct Case {
        const char* name;
        std::vector<Slot> slots;
        Items items;
    };
    // In the several-boards case the plan follows board bit, not the order the slots are listed.
    // Slot 0 needs both images, slot 1 is current, slot 3 needs both, and slot 7 needs only boot
    // code. That gives b1, b1, b8, b8, b128, with boot code before firmware for each board.
    const Case cases[] = {
        {"no boards", {}, {}},
        {"up to date", {{0, 1, current_boot, 1, current_crc, 1}}, {}},
        {"firmware out of date", {{0, 1, current_boot, 1, old_crc, 1}}, {"b1:fw"}},
        {"firmware invalid", {{0, 1, current_boot, 1, current_crc, 0}}, {"b1:fw"}},
        {"boot code out of date", {{0, 1, old_boot, 1, current_crc, 1}}, {"b1:boot"}},
        {"boot code invalid", {{0, 1, current_boot, 0, current_crc, 1}}, {"b1:boot"}},
        {"several boards, in address order, boot code first",
         {{3, 5, old_boot, 1, old_crc, 1}, {0, 1, old_boot, 1, old_crc, 0}, {1, 2, current_boot, 1, current_crc, 1},
          {7, 14, 0x0101FF00, 1, current_crc, 1}},
         {"b1:boot", "b1:fw", "b8:boot", "b8:fw", "b128:boot"}},
        {"boards 1 and 2 needing both", {{1, 2, old_boot, 1, old_crc, 1}, {0, 1, old_boot, 1, old_crc, 1}},
         {"b1:boot", "b1:fw", "b2:boot", "b2:fw"}},
        // An unknown type is only skipped while its valid flags keep the checks from running.
        {"unknown type with both flags 0", {{2, 40, 0, 0, 0, 0}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(items_of(build_reflash_plan(table_of(c.slots))), c.items);
    }
}

// An unrecognized type with either valid flag set makes build_reflash_plan throw instead of
// skipping the board; both one-flag cases are tried.
TEST(ReflashPlan, UnknownTypeWithAValidFlagIsAnError)
{
    RegistryScope registry;
    for (const Slot& slot : {Slot{1, 15, current_boot, 1, current_crc, 0}, Slot{1, 15, current_boot, 0, current_crc, 1}}) {
        const Caught error = caught([&] { build_reflash_plan(table_of({slot})); });
        EXPECT_TRUE(error.thrown);
        EXPECT_EQ(error.text, "Unrecognized board type");
    }
}

// With IgnoreVersions set to 1, outdated versions and CRCs add nothing. Slot 0 is outdated but
// valid and gets no item. Slot 1 (b2) has invalid boot code and slot 2 (b4) has invalid firmware.
TEST(ReflashPlan, IgnoreVersionsKeepsOnlyBoardsWithoutValidImages)
{
    RegistryScope registry("\"IgnoreVersions\"=dword:00000001\r\n");
    const cBoardTable boards = table_of({{0, 1, old_boot, 1, old_crc, 1}, {1, 2, old_boot, 0, old_crc, 1},
                                         {2, 3, old_boot, 1, old_crc, 0}});
    EXPECT_EQ(items_of(build_reflash_plan(boards)), (Items{"b2:boot", "b4:fw"}));
}

// The plan keeps items ordered by board bit, then boot code before firmware, whatever the
// insertion order; inserting a duplicate leaves one item.
TEST(ReflashPlan, AnItemIsAddedOnce)
{
    cReflashPlan plan;
    plan.insert({reflash_firmware, 2, image_kind_firmware});
    plan.insert({reflash_bootloader, 2, image_kind_bootloader});
    plan.insert({reflash_firmware, 2, image_kind_firmware});
    plan.insert({reflash_firmware, 1, image_kind_firmware});
    EXPECT_EQ(items_of(plan), (Items{"b1:fw", "b2:boot", "b2:fw"}));
}

// The total sums the size of each item's image, so two firmware items count the firmware image
// twice: 19332 + 2 × 91036 = 201404 bytes.
TEST(ReflashPlan, TotalImageSizeCountsEachItemsImage)
{
    cReflashPlan plan;
    EXPECT_EQ(total_image_size(plan), 0u);
    plan.insert({reflash_bootloader, 1, image_kind_bootloader});
    plan.insert({reflash_firmware, 1, image_kind_firmware});
    EXPECT_EQ(total_image_size(plan), 19332u + 91036u);
    plan.insert({reflash_firmware, 4, image_kind_firmware});
    EXPECT_EQ(total_image_size(plan), 19332u + 2 * 91036u);
    // With the bootloader resource replaced by nothing the same plan now throws, so the total
    // depends on the image resources as they are when it is called.
    vz::platform::ResourceReplacement missing(bootloader_resource_id, std::nullopt);
    EXPECT_TRUE(caught([&] { total_image_size(plan); }).thrown);
}

} // namespace
