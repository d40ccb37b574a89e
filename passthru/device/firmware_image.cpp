/*
 * Loads the boot-code or firmware image that the library carries as a resource, chosen by kind,
 * and reads the image's header fields at fixed offsets. The accessors read straight from `bytes`,
 * so they are only meaningful on an image that load_firmware_image returned. That function maps
 * the kind to a resource id, finds the resource, points the image at its data and refuses any
 * image whose header is missing or ends past the image's end.
 */
#include "passthru/device/firmware_image.h"

#include <cerrno>

#include "passthru/common/debug_log.h"
#include "passthru/common/errors.h"
#include "passthru/common/record_texts.h"
#include "passthru/protocol/wire_protocol.h"

uint32_t cFirmwareImage::header_length() const
{
    return wire::get_u32(bytes + image_off_header_length);
}

uint32_t cFirmwareImage::version() const
{
    return wire::get_u32(bytes + image_off_version);
}

uint32_t cFirmwareImage::crc() const
{
    return wire::get_u32(bytes + image_off_crc);
}

// Only the two known kinds map to an id; any other gives 0, which load_firmware_image raises as an
// unknown kind.
uint32_t image_resource_id(uint32_t image_kind)
{
    switch (image_kind) {
    case image_kind_bootloader:
        return bootloader_resource_id;
    case image_kind_firmware:
        return firmware_resource_id;
    default:
        return 0;
    }
}

cFirmwareImage load_firmware_image(uint32_t image_kind)
{
    const uint32_t id = image_resource_id(image_kind);
    if (id == 0)
        throw valdraError(nullptr) << wformat_of(L"Unknown firmware image kind %d", image_kind);
    const std::optional<vz::platform::ResourceData> found = vz::platform::find_resource(id);
    if (!found) {
        // The not-found error is logged as its system text before it is raised.
        log_line(L"%s", windows_error_text(ENOENT));
        throw valdraError(nullptr) << wformat_of(L"Firmware image %d not found", id);
    }
    cFirmwareImage image;
    image.resource = *found;
    image.bytes = found->data;
    image.size = static_cast<uint32_t>(found->size);
    // Its header is read and sent whole: it must be there, hold the CRC and end within the image.
    const bool header_fits = found->size >= image_header_min && found->size <= UINT32_MAX &&
                             image.header_length() >= image_header_min && image.header_length() <= image.size;
    // The && stops early, so the header length is read only once the image is known to hold 80
    // bytes (the CRC at 76 plus its four); an image of 100 bytes whose header claims 120 is
    // refused.
    if (!header_fits)
        throw valdraError(nullptr) << wformat_of(L"Firmware image %d of %d bytes has no valid header", id,
                                                 static_cast<uint64_t>(found->size));
    return image;
}
