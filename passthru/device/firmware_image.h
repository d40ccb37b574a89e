// The firmware and boot-code images that the library carries as resources, and what their headers
// tell: the header's length (the part sent with the reflash start), the image's version and the CRC
// that a board running it reports. The payload after the header is the device's business.
#pragma once
#include <cstdint>

#include "platform/resources.h"

enum ImageKind : uint32_t {
    image_kind_bootloader = 0,
    image_kind_firmware = 1,
};

inline constexpr uint32_t firmware_resource_id = 5005;
inline constexpr uint32_t bootloader_resource_id = 5006;

// cImageHeader: the fields the library reads.
inline constexpr uint32_t image_off_header_length = 0;
inline constexpr uint32_t image_off_version = 8;
inline constexpr uint32_t image_off_crc = 76;
// The shortest header that holds the CRC.
inline constexpr uint32_t image_header_min = image_off_crc + 4;

struct cFirmwareImage {
    vz::platform::ResourceData resource; // keeps bytes that a test supplied alive
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;                   // header and payload

    uint32_t header_length() const;
    uint32_t version() const;
    uint32_t crc() const;
};

// The resource id of an image kind; 0 for an unknown kind.
uint32_t image_resource_id(uint32_t image_kind);

// The image of a kind. A missing image, or one too short for its header, is logged and raised as
// `valdraError`: every caller goes on to read it.
cFirmwareImage load_firmware_image(uint32_t image_kind);
