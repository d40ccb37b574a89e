// The images the library carries, loading them (also images a test supplies, damaged or missing), and
// the boot-code and firmware checks of a board.
#include <gtest/gtest.h>

#include <vector>

#include "passthru/common/record_texts.h"
#include "passthru/device/board_checks.h"
#include "passthru/device/firmware_image.h"
#include "platform/resources.h"
#include "sim/firmware_reflash.h"
#include "support/device_on_sim.h"
#include "support/firmware_update_support.h"

using namespace update_test;
using vz::platform::ResourceReplacement;

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the image bytes into a vector that the test can alter without touching the loaded image,
// for example to plant a different CRC before supplying it as a replacement resource.
Bytes copy_of(const cFirmwareImage& image)
{
    return Bytes(image.bytes, image.bytes + image.size);
}

// Builds a board record for the checks below with board_bit 1 and status firmware. Callers choose
// only the type, the boot-code version and validity flag, and the firmware CRC and validity flag.
cBoardInfo board_info(uint8_t type, uint32_t bootloader_version, uint8_t bootloader_valid, uint32_t firmware_crc,
                      uint8_t firmware_valid)
{
    cBoardInfo b;
    b.board_bit = 1;
    b.board_type = type;
    b.status = wire::BOARDSTATUS_FIRMWARE;
    b.bootloader_version = bootloader_version;
    b.bootloader_valid = bootloader_valid;
    b.firmware_crc = firmware_crc;
    b.firmware_valid = firmware_valid;
    return b;
}

TEST(FirmwareImages, TheLibraryCarriesBothImagesWithTheirHeaders)
{
    struct Expected {
        uint32_t kind;
        uint32_t size;
        uint32_t version;
        uint32_t crc;
    };
    // The sizes are the whole image, header included. The 108-byte header is asserted for both
    // kinds, so the payload that the CRC covers is size minus 108: 19224 bytes of boot code and
    // 90928 bytes of firmware.
    const Expected images[] = {
        {image_kind_bootloader, 19332, vz::sim::current_bootloader_version, vz::sim::current_bootloader_crc},
        {image_kind_firmware, 91036, vz::sim::current_firmware_version, vz::sim::current_firmware_crc},
    };
    for (const Expected& e : images) {
        SCOPED_TRACE(e.kind);
        const cFirmwareImage image = load_firmware_image(e.kind);
        EXPECT_EQ(image.size, e.size);
        EXPECT_EQ(image.header_length(), 108u);
        EXPECT_EQ(image.version(), e.version);
        EXPECT_EQ(image.crc(), e.crc);
        // The device checks the payload against the header's CRC.
        EXPECT_EQ(vz::sim::image_crc32(image.bytes + image.header_length(), image.size - image.header_length()),
                  image.crc());
    }
    // The two kinds map to fixed resource ids, and the error texts below name the firmware image
    // by its id, 5005.
    EXPECT_EQ(image_resource_id(image_kind_bootloader), 5006u);
    EXPECT_EQ(image_resource_id(image_kind_firmware), 5005u);
}

TEST(FirmwareImages, ASuppliedImageTakesThePlaceOfTheEmbeddedOneForItsScope)
{
    Bytes other = copy_of(load_firmware_image(image_kind_firmware));
    // Only the CRC field changes, so the header stays valid and the load succeeds, but the CRC
    // shows which copy was loaded.
    wire::put_u32(other.data() + image_off_crc, 0x01020304);
    {
        ResourceReplacement replacement(firmware_resource_id, other);
        EXPECT_EQ(load_firmware_image(image_kind_firmware).crc(), 0x01020304u);
        // The loaded image keeps the supplied bytes alive beyond the replacement.
        const cFirmwareImage kept = load_firmware_image(image_kind_firmware);
        {
            // A nullopt replacement nested inside another hides the resource entirely. Leaving
            // this scope brings back the outer replacement, not the embedded image, as the next
            // check shows.
            ResourceReplacement inner(firmware_resource_id, std::nullopt);
            EXPECT_THROW(load_firmware_image(image_kind_firmware), valdraErrorBase);
        }
        EXPECT_EQ(load_firmware_image(image_kind_firmware).crc(), 0x01020304u);
        // kept was loaded before the inner scope, and it still reads the supplied CRC after both
        // loads above.
        EXPECT_EQ(kept.crc(), 0x01020304u);
    }
    // Once the last replacement ends, the embedded image is loaded again.
    EXPECT_EQ(load_firmware_image(image_kind_firmware).crc(), vz::sim::current_firmware_crc);
}

TEST(FirmwareImages, MissingOrDamagedImagesAreErrorsNeverRead)
{
    device_test::LogCapture log;
    // The first u32 of the header is its declared length. A 108-byte image declaring 108 is the
    // smallest that loads (see below), while declaring 109 in 108 bytes places the header past the
    // end.
    Bytes header_only(108, 0);
    wire::put_u32(header_only.data(), 108);
    Bytes long_header = header_only;
    wire::put_u32(long_header.data(), 109);
    Bytes header_without_crc(200, 0);
    // A declared length of 60 within 200 bytes makes the header too short to hold its CRC, so it
    // is refused even though the data is long enough.
    wire::put_u32(header_without_crc.data(), 60);
    struct Case {
        const char* name;
        std::optional<Bytes> bytes;
        const char* text;
    };
    const Case cases[] = {
        {"missing", std::nullopt, "Firmware image 5005 not found"},
        {"empty", Bytes{}, "Firmware image 5005 of 0 bytes has no valid header"},
        {"shorter than a header", Bytes(79, 0), "has no valid header"},
        {"header past the end", long_header, "has no valid header"},
        {"header without its CRC", header_without_crc, "has no valid header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResourceReplacement replacement(firmware_resource_id, c.bytes);
        // Every case fails with ERR_FAILED. Only the missing and empty cases are matched on their
        // full text; the others share the "has no valid header" part.
        const Caught error = caught([] { load_firmware_image(image_kind_firmware); });
        EXPECT_TRUE(error.thrown);
        EXPECT_EQ(error.code, static_cast<uint32_t>(ERR_FAILED));
        EXPECT_TRUE(contains(error.text, c.text)) << error.text;
        // A board's firmware cannot be checked against an image the library does not have.
        EXPECT_TRUE(caught([] { firmware_ok(board_info(1, 0x01020000, 1, 0, 1)); }).thrown);
    }
    {
        ResourceReplacement replacement(firmware_resource_id, header_only);
        EXPECT_EQ(load_firmware_image(image_kind_firmware).size, 108u);
    }
    // Some case above logged the platform error text for ENOENT while the resource was missing.
    EXPECT_TRUE(log.contains(device_test::narrow(windows_error_text(ENOENT))));
    // 7 is neither of the two image kinds, so it is refused.
    EXPECT_TRUE(caught([] { load_firmware_image(7); }).thrown);
}

TEST(BoardChecks, BootCodeVersionAgainstTheMinimumOfItsType)
{
    RegistryScope registry;
    struct Case {
        uint8_t type;
        uint32_t version;
        uint8_t valid;
        bool ok;
    };
    // The cases show the thresholds of each type. For example, type 1 accepts 0x01010800 but
    // refuses 0x010107FF, so its minimum is exactly 0x01010800. Type 5 refuses 0x01010900 but
    // accepts 0x01010A00. A cleared validity flag fails even at 0x02000000.
    const Case cases[] = {
        {5, 0x01010900, 1, false}, {1, 0x01010900, 1, true},   {1, 0x01010800, 1, true},
        {1, 0x010107FF, 1, false}, {12, 0x01010800, 1, true},  {5, 0x01010A00, 1, true},
        {10, 0x01010D00, 1, false}, {11, 0x01010E00, 1, true}, {13, 0x0101FF00, 1, false},
        {14, 0x01020000, 1, true}, {1, 0x02000000, 0, false},  {9, 0xFFFFFFFF, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " version " << std::hex << c.version);
        EXPECT_EQ(bootloader_ok(board_info(c.type, c.version, c.valid, 0, 0)), c.ok);
    }
}

TEST(BoardChecks, FirmwareCrcAgainstTheImage)
{
    RegistryScope registry;
    // Only the CRC and the firmware validity flag matter here: the current CRC passes, the same
    // CRC with the flag cleared fails, and the outdated CRC fails.
    EXPECT_TRUE(firmware_ok(board_info(1, 0, 0, vz::sim::current_firmware_crc, 1)));
    EXPECT_FALSE(firmware_ok(board_info(1, 0, 0, vz::sim::current_firmware_crc, 0)));
    EXPECT_FALSE(firmware_ok(board_info(3, 0, 0, vz::sim::outdated_firmware_crc, 1)));
    // Each type from 1 to 14 is registered, which is the range the later tests treat as known.
    for (uint8_t type = 1; type <= 14; ++type)
        EXPECT_TRUE(find_board_type(type) != nullptr) << int(type);
}

TEST(BoardChecks, UnknownTypesAreRefusedAndIgnoreVersionsAcceptsEveryKnownOne)
{
    RegistryScope registry;
    // 0, 15 and 255 lie outside the registered range. Both checks throw the same text for them
    // instead of returning false.
    for (uint8_t type : {0, 15, 255}) {
        SCOPED_TRACE(int(type));
        for (const auto& check : {bootloader_ok, firmware_ok}) {
            const Caught error = caught([&] { check(board_info(type, 0x01020000, 1, 0, 1)); });
            EXPECT_TRUE(error.thrown);
            EXPECT_EQ(error.text, "Unrecognized board type");
        }
    }
    // When versions are ignored, every known type passes even with zero versions and cleared
    // validity flags. An unknown type still throws.
    registry.ignore_versions(true);
    for (uint8_t type = 1; type <= 14; ++type) {
        EXPECT_TRUE(bootloader_ok(board_info(type, 0, 0, 0, 0))) << int(type);
        EXPECT_TRUE(firmware_ok(board_info(type, 0, 0, 0, 0))) << int(type);
    }
    EXPECT_THROW(bootloader_ok(board_info(15, 0, 0, 0, 0)), valdraErrorBase);
    // The registry is read at every check.
    registry.ignore_versions(false);
    EXPECT_FALSE(bootloader_ok(board_info(1, 0, 1, 0, 1)));
}

TEST(BoardChecks, TheSimulatedDeviceCarriesTheseImagesUnlessOutdated)
{
    RegistryScope registry;
    // Goes through the wire encoding, so the checks see what the device would report for board
    // index 0.
    auto as_info = [](const vz::sim::BoardState& b) {
        return board_info_from_wire(0, b.wire_info());
    };
    const cBoardInfo current = as_info(vz::sim::default_main_board(vz::sim::default_serial));
    EXPECT_TRUE(bootloader_ok(current));
    EXPECT_TRUE(firmware_ok(current));
    vz::sim::BoardState old = vz::sim::default_main_board(vz::sim::default_serial);
    // make_outdated changes both the boot code and the firmware, so both checks fail.
    vz::sim::make_outdated(old);
    EXPECT_FALSE(bootloader_ok(as_info(old)));
    EXPECT_FALSE(firmware_ok(as_info(old)));
}

} // namespace
