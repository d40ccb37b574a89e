/*
 * Checks an ISO 14230 message's header against its DataSize. The format byte's address bits, a
 * zero or nonzero length field and the channel's ISO9141_NO_CHECKSUM flag pick one of eight rows
 * in iso14230_format_limits. The message must reach that row's minimum for transmit or periodic
 * use. Its DataSize must then equal the size the header announces. Exception-mode messages skip
 * the layout and get only wide bounds.
 */
#include "passthru/channels/iso14230_header.h"

#include "passthru/common/errors.h"
#include "passthru/common/format.h"
#include "passthru/device/channel_base.h"

// Each row's minimum is its header bytes plus any checksum plus one data byte. For periodic
// messages the maximum is 12 in every row.
const cIso14230Format iso14230_format_limits[8] = {
    {.name = L"FMT DATA [CS]", .transmit_min = 2, .transmit_max = 64, .periodic_min = 2, .periodic_max = 12},
    {.name = L"FMT LEN DATA [CS]", .transmit_min = 3, .transmit_max = 257, .periodic_min = 3, .periodic_max = 12},
    {.name = L"FMT TGT SRC DATA [CS]", .transmit_min = 4, .transmit_max = 66, .periodic_min = 4, .periodic_max = 12},
    {.name = L"FMT TGT SRC LEN DATA [CS]", .transmit_min = 5, .transmit_max = 259, .periodic_min = 5,
     .periodic_max = 12},
    {.name = L"FMT DATA CS", .transmit_min = 3, .transmit_max = 65, .periodic_min = 3, .periodic_max = 12},
    {.name = L"FMT LEN DATA CS", .transmit_min = 4, .transmit_max = 258, .periodic_min = 4, .periodic_max = 12},
    {.name = L"FMT TGT SRC DATA CS", .transmit_min = 5, .transmit_max = 67, .periodic_min = 5, .periodic_max = 12},
    {.name = L"FMT TGT SRC LEN DATA CS", .transmit_min = 6, .transmit_max = 260, .periodic_min = 6,
     .periodic_max = 12},
};

namespace {

constexpr uint8_t address_mode_bits = 0xC0;
constexpr uint8_t exception_mode = 0x40;
constexpr uint8_t length_bits = 0x3F;
constexpr int separate_length_bit = 1;
constexpr int address_bytes_bit = 2;
constexpr int own_checksum_bit = 4;
constexpr uint32_t exception_max = 4128;

// What the header announces: the format byte's length (or the separate length byte) plus the bytes
// of the header, and one for a checksum the message carries.
uint32_t announced_size(int index, const uint8_t* data, uint32_t data_size)
{
    // Example: format 0x85 on a channel without ISO9141_NO_CHECKSUM gives index 2 (address bytes,
    // length inside the format byte). The announced size is 5 + 1 + 2 + 0 = 8.
    const bool separate_length = (index & separate_length_bit) != 0;
    const uint32_t address_bytes = (index & address_bytes_bit) != 0 ? 2 : 0;
    const uint32_t checksum = (index & own_checksum_bit) != 0 ? 1 : 0;
    if (!separate_length)
        return (data[0] & length_bits) + 1 + address_bytes + checksum;
    // With a separate length byte it follows the format and any address bytes. For example, format
    // 0x80 gives length_at 3, and a length byte of 10 announces 10 + 3 + 1 = 14.
    const uint32_t length_at = 1 + address_bytes;
    // The minimum check before this guarantees the length byte is there.
    return length_at < data_size ? data[length_at] + length_at + 1 + checksum : 0;
}

} // namespace

cIso14230Header parse_iso14230_header(cPassThruChannel& channel, const uint8_t* data, uint32_t data_size,
                                      Iso14230Limits limits)
{
    // An empty message is refused before data[0] is read.
    if (data_size == 0)
        throw j2534Error(channel.device, ERR_INVALID_MSG) << L"DataSize 0 is invalid for ISO14230";
    const uint8_t format = data[0];
    // Exception mode returns at once with index -1 and expected_size 0. No minimum or header
    // length is checked for it.
    if ((format & address_mode_bits) == exception_mode)
        return {.index = -1, .min_size = 1, .max_size = exception_max, .expected_size = 0};
    const bool address_bytes = (format & address_mode_bits) != 0;
    // A length field of zero means a separate length byte follows. The checksum bit is taken from
    // the channel's connect flags, not from the message.
    const int index = ((format & length_bits) == 0 ? separate_length_bit : 0) + (address_bytes ? address_bytes_bit : 0) +
                      ((channel.connect_flags & ISO9141_NO_CHECKSUM) != 0 ? own_checksum_bit : 0);
    const cIso14230Format& row = iso14230_format_limits[index];
    const bool transmit = limits == Iso14230Limits::transmit;
    const cIso14230Header header{.index = index,
                                 .min_size = transmit ? row.transmit_min : row.periodic_min,
                                 .max_size = transmit ? row.transmit_max : row.periodic_max,
                                 .expected_size = 0};
    // The minimum is checked first, which guarantees that every byte announced_size reads is
    // present.
    if (data_size < header.min_size)
        throw j2534Error(channel.device, ERR_INVALID_MSG)
            << wformat_of(L"Minimum size is %d for %s", header.min_size, row.name);
    const uint32_t expected = announced_size(index, data, data_size);
    // A missing length byte makes announced_size return 0. That never equals a DataSize that
    // passed the minimum, so such a message is refused here.
    if (expected != data_size)
        throw j2534Error(channel.device, ERR_INVALID_MSG)
            << wformat_of(L"Header (%d) != Length (%d) for %s", expected, data_size, row.name);
    cIso14230Header result = header;
    result.expected_size = expected;
    return result;
}
