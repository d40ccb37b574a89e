// The outbound-data frame as the library writes it and the device reads it back.
#include "passthru/protocol/outbound_data.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Twelve distinct byte values, so data that is shifted or reordered shows up in the expected
// frame.
const uint8_t twelve_bytes[] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB};

wire::cOutboundMessage twelve_byte_message()
{
    // Each field holds a different value with unlike bytes, so a swapped byte or field lands
    // visibly wrong. For example, a timeout of 1500 ms is 0x05DC, expected on the wire as DC 05 00
    // 00.
    return {.destination = {2, 3},
            .tid = 0x0142,
            .index = 0x0203,
            .tx_flags = 0x00400040,
            .timeout = 1500,
            .extra_data_index = 0x010C,
            .data = twelve_bytes,
            .data_size = sizeof twelve_bytes};
}

TEST(OutboundData, WritesEveryFieldLittleEndianAtItsPlace)
{
    uint8_t frame[64] = {};
    // 36 is the 24-byte head (six address and command bytes, six tid bytes, then TxFlags, timeout,
    // DataSize and ExtraDataIndex) plus the 12 data bytes.
    ASSERT_EQ(wire::outbound_write(frame, twelve_byte_message()), 36u);
    const Bytes expected = {2, 3, 0, 0, 8, 0,           // to board 2 resource 3, from the PC, cOutboundData
                            0x42, 0x01, 0x03, 0x02, 0, 0,  // maj_tID, min_tID, reserved
                            0x40, 0, 0x40, 0,           // TxFlags
                            0xDC, 0x05, 0, 0,           // timeout 1500 ms
                            12, 0, 0x0C, 0x01,          // DataSize, ExtraDataIndex
                            0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB};
    EXPECT_EQ(Bytes(frame, frame + 36), expected);
    // The buffer starts zeroed, so any byte written at offset 36 or beyond would show here.
    EXPECT_EQ(frame[36], 0) << "nothing written past the data";
}

TEST(OutboundData, ReadsBackWhatWasWrittenWithTheDataInPlace)
{
    uint8_t frame[64] = {};
    const wire::cOutboundMessage sent = twelve_byte_message();
    const size_t length = wire::outbound_write(frame, sent);
    wire::cOutboundMessage read;
    ASSERT_TRUE(wire::outbound_read(frame, length, read));
    EXPECT_EQ(read.destination, sent.destination);
    EXPECT_EQ(read.tid, sent.tid);
    EXPECT_EQ(read.index, sent.index);
    EXPECT_EQ(read.tx_flags, sent.tx_flags);
    EXPECT_EQ(read.timeout, sent.timeout);
    EXPECT_EQ(read.extra_data_index, sent.extra_data_index);
    EXPECT_EQ(read.data_size, sent.data_size);
    // The read message's data points into the frame itself, so the frame must outlive the message.
    EXPECT_EQ(read.data, frame + wire::off_outbound_data) << "not copied";
}

TEST(OutboundData, AFrameShorterThanItsHeadOrItsDataSizeIsNotRead)
{
    uint8_t frame[64] = {};
    wire::outbound_write(frame, twelve_byte_message());
    struct Case {
        size_t length;
        bool read;
    };
    // Lengths 0 and 23 are shorter than the head, and 24 and 35 hold the head but fewer than the
    // 12 bytes its DataSize names. 36 is exact, and 40 shows that bytes past the data are
    // tolerated.
    for (const Case c : {Case{0, false}, Case{23, false}, Case{24, false}, Case{35, false}, Case{36, true},
                         Case{40, true}}) {
        SCOPED_TRACE(c.length);
        wire::cOutboundMessage read;
        EXPECT_EQ(wire::outbound_read(frame, c.length, read), c.read);
    }
    // No data at all is a whole message.
    wire::cOutboundMessage empty = twelve_byte_message();
    empty.data_size = 0;
    wire::cOutboundMessage read;
    // Writing the empty message gives just the 24-byte head, which reads back as a complete
    // message.
    ASSERT_TRUE(wire::outbound_read(frame, wire::outbound_write(frame, empty), read));
    EXPECT_EQ(read.data_size, 0u);
}

} // namespace
