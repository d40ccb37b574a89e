// Every device command body both ways: its write gives exactly these bytes, a read of these bytes
// gives back the same fields (written again, the same bytes), and a body one byte shorter than its
// reader needs is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "passthru/protocol/device_command_bodies.h"
#include "passthru/protocol/indication_bodies.h"
#include "passthru/protocol/ioctl_bodies.h"
#include "passthru/protocol/table_bodies.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes into a buffer one byte longer than `body_size`, filled with 0xEE. That last byte must
// survive before it is dropped, so a write past the stated size is caught.
template <class Body>
Bytes written(const Body& body)
{
    Bytes out(wire::body_size(body) + 1, 0xEE);
    body.write(out.data());
    EXPECT_EQ(out.back(), 0xEE) << "nothing written past the body";
    out.pop_back();
    return out;
}

// `shortest` is the length the reader needs of these bytes: one less is refused.
template <class Body>
void both_ways(const char* name, const Body& fields, const Bytes& bytes, size_t shortest)
{
    SCOPED_TRACE(name);
    EXPECT_EQ(written(fields), bytes);
    // The read fields are written again and must give the same bytes, so every field survives the
    // round trip.
    Body read;
    ASSERT_TRUE(Body::read(bytes, read));
    EXPECT_EQ(written(read), bytes);
    // Keeps `shortest` in range, so `shortest - 1` cannot wrap below zero.
    ASSERT_LE(shortest, bytes.size());
    ASSERT_GT(shortest, 0u);
    Body cut;
    // The boundary is exact: `shortest - 1` bytes are refused and `shortest` bytes are read.
    EXPECT_FALSE(Body::read(wire::cBodyBytes(bytes.data(), shortest - 1), cut)) << "a short body is refused";
    EXPECT_TRUE(Body::read(wire::cBodyBytes(bytes.data(), shortest), cut));
}

// Data fields in the bodies below refer to these arrays, and namespace scope keeps them valid for
// every check.
const uint8_t mask3[] = {0xFF, 0x0F, 0xF0};
const uint8_t pattern3[] = {0x12, 0x34, 0x56};
const uint8_t data2[] = {0xA1, 0xA2};
const uint8_t nv_word[] = {0x78, 0x56, 0x34, 0x12};

TEST(CommandBodies, DeviceCommandsBothWays)
{
    // Little-endian: flags 0x100 becomes 00 01 00 00, and baud 500000 (0x0007A120) becomes 20 A1
    // 07 00.
    both_ways("open channel", wire::cOpenChannelRequest{.flags = 0x100, .baud = 500000},
              {0x00, 0x01, 0, 0, 0x20, 0xA1, 0x07, 0}, 8);
    both_ways("set pin", wire::cSetPinRequest{.on = 1, .pin_a = 6, .pin_b = 14}, {1, 0, 0, 0, 6, 0, 0, 0, 14, 0, 0, 0},
              12);
    both_ways("get value", wire::cGetValueRequest{.id = wire::value_iso_pad}, {34, 0, 0, 0}, 4);
    both_ways("get value reply", wire::cGetValueReply{.id = wire::value_data_rate, .value = 0x01020304},
              {4, 0, 0, 0, 4, 3, 2, 1}, 8);
    both_ways("set value", wire::cSetValueRequest{.id = wire::value_kline_p2_max, .value = 1},
              {71, 0, 0, 0, 1, 0, 0, 0}, 8);
    // The text follows the id with its NUL. Only the 4-byte id is required, because the text is
    // taken as far as the body goes.
    both_ways("get string reply", wire::cGetStringReply{.id = wire::string_serial_number, .text = "AB7"},
              {0, 0, 0, 0, 'A', 'B', '7', 0}, 4);
    both_ways("get data", wire::cGetDataRequest{.store = wire::nv_store_select, .offset = 8, .length = 4},
              {1, 0, 0, 0, 8, 0, 0, 0, 4, 0, 0, 0}, 12);
    both_ways("get data reply", wire::cGetDataReply{.offset = 8, .data = nv_word},
              {8, 0, 0, 0, 4, 0, 0, 0, 0x78, 0x56, 0x34, 0x12}, 12);
    // The length 4 is taken from `nv_word` and written between the offset and the guard.
    both_ways("set data",
              wire::cSetDataRequest{
                  .store = wire::nv_store_select, .offset = 40, .guard = wire::nv_write_guard, .data = nv_word},
              {1, 0, 0, 0, 40, 0, 0, 0, 4, 0, 0, 0, 0x5A, 0x3C, 0xE1, 0x96, 0x78, 0x56, 0x34, 0x12}, 20);
    both_ways("unprotect",
              wire::cUnprotectRequest{.board_number = 2,
                                      .guard_first = wire::unprotect_guard_first,
                                      .guard_second = wire::unprotect_guard_second},
              {2, 0, 0, 0, 0xE1, 0x96, 0x5A, 0x3C, 0x1E, 0x69, 0xA5, 0xC3}, 12);
}

TEST(CommandBodies, TableCommandsBothWays)
{
    both_ways("clear", wire::cTableRequest{.table = wire::table_repeat_msgs}, {5, 0, 0, 0}, 4);
    both_ways("remove", wire::cTableRemoveRequest{.table = wire::table_block_filters, .hdev = 0x1234},
              {1, 0, 0, 0, 0x34, 0x12, 0, 0}, 8);
    both_ways("add reply", wire::cTableAddReply{.hdev = 7}, {7, 0, 0, 0}, 4);
    // Only the 8-byte header is required: table, two flag bytes, type, then pattern size. The mask
    // and pattern are taken from what follows.
    both_ways("filter",
              wire::cFilterAddRequest{.table = wire::table_block_filters,
                                      .tx_flags = 0x0100,
                                      .filter_type = 2,
                                      .pattern_size = 3,
                                      .mask = mask3,
                                      .pattern = pattern3},
              {1, 0, 0, 0, 0x00, 0x01, 2, 3, 0xFF, 0x0F, 0xF0, 0x12, 0x34, 0x56}, 8);
    // Pattern and flow have fixed sizes of five bytes, so the reader needs all 19 bytes.
    both_ways(
        "flow filter",
        wire::cFlowFilterAddRequest{
            .tx_flags = 0x40, .mask_first = 0xFF, .pattern = {0, 0, 0x07, 0xE8, 0}, .flow = {0, 0, 0x07, 0xE0, 0xF1}},
        {2, 0, 0, 0, 0x40, 0, 0, 0, 0xFF, 0, 0, 0x07, 0xE8, 0, 0, 0, 0x07, 0xE0, 0xF1}, 19);
    // A one-byte data count, 2, comes before the data itself.
    both_ways("periodic", wire::cPeriodicAddRequest{.interval_ms = 100, .tx_flags = 0x40, .data = data2},
              {4, 0, 0, 0, 100, 0, 0, 0, 0x40, 0, 0, 0, 2, 0xA1, 0xA2}, 15);
    // Interval 0x0200 becomes 00 02 00 00. The message count 2, pattern count 3 and condition 1
    // follow, then the message, the pattern and a mask as long as the pattern.
    both_ways("repeat",
              wire::cRepeatAddRequest{.interval_ms = 0x0200,
                                      .tx_flags = 0x80,
                                      .condition = 1,
                                      .message = data2,
                                      .pattern = pattern3,
                                      .mask = mask3},
              {5, 0, 0, 0, 0, 2, 0, 0, 0x80, 0, 0, 0, 2, 3, 1, 0xA1, 0xA2, 0x12, 0x34, 0x56, 0xFF, 0x0F, 0xF0}, 23);
}

TEST(CommandBodies, IoctlsAndIndicationsBothWays)
{
    both_ways("sub-command", wire::cIoctlRequest{.subcommand = wire::ioctl_can_statistics}, {9, 0, 0, 0}, 4);
    both_ways("five-baud", wire::cFiveBaudInitRequest{.target_address = 0x33}, {0, 0, 0, 0, 0x33}, 5);
    both_ways("five-baud reply", wire::cFiveBaudInitReply{.seen = data2}, {2, 0, 0, 0, 0xA1, 0xA2}, 4);
    both_ways("fast init",
              wire::cFastInitRequest{.response_wanted = 1, .wake_pattern = 8000, .start_size = 2, .start = data2},
              {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x1F, 0, 0, 2, 0, 0, 0, 0xA1, 0xA2}, 20);
    // hdev 0x0305 is written as 05 03 at offset 8, after eight zero bytes.
    both_ways("query repeat", wire::cQueryRepeatRequest{.hdev = 0x0305}, {5, 0, 0, 0, 0, 0, 0, 0, 5, 3, 0, 0}, 12);
    // The reader needs only the first byte to read `running`.
    both_ways("query repeat reply", wire::cQueryRepeatReply{.running = true}, {1, 0, 0, 0}, 1);
    // The last counter, 0x01000008, becomes 08 00 00 01.
    both_ways("CAN statistics", wire::cCanStatisticsReply{1, 2, 3, 4, 5, 6, 7, 0x01000008},
              {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 1}, 32);
    // Status 0x100 becomes 00 01 00 00. It is followed by the 12 frame bytes and their length in
    // two bytes.
    both_ways("segment report",
              wire::cSegmentReport{.status = 0x100,
                                   .frame = {0x18, 0xDA, 0xF1, 0x10, 0x30, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA},
                                   .frame_length = 12},
              {0, 1, 0, 0, 0x18, 0xDA, 0xF1, 0x10, 0x30, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 12, 0}, 18);
    both_ways("filter indication", wire::cFilterIndication{.hdev = 9}, {9, 0, 0, 0}, 4);
}

// Where a stated size and the bytes disagree, the reader hands over what the body holds and leaves
// the verdict to the receiver.
TEST(CommandBodies, StatedSizesBeyondTheBodyAreNeverReadPastIt)
{
    // The read bodies point into these bytes: they outlive every check.
    const Bytes cut_filter{0, 0, 0, 0, 0, 0, 1, 3, 0xFF, 0x12};
    const Bytes long_mask{0, 0, 0, 0, 0, 0, 1, 2, 0xFF, 0xF0, 0x0F, 0x12, 0x34};
    const Bytes counted{6, 0, 0, 0, 0x33, 0x55};
    const Bytes no_nul{0, 0, 0, 0, 'S', 'N'};

    // The header states pattern size 3, but only 2 bytes follow. Since the stated pattern does not
    // fit, the mask is empty and the pattern gets both bytes.
    wire::cFilterAddRequest filter;
    ASSERT_TRUE(wire::cFilterAddRequest::read(cut_filter, filter));
    EXPECT_EQ(filter.pattern_size, 3);
    EXPECT_TRUE(filter.mask.empty());
    EXPECT_EQ(filter.pattern.size(), 2u) << "the pattern as far as the body goes";
    // Pattern size 2 with 5 bytes left: the first 3 bytes (FF F0 0F) form the mask and 12 34 forms
    // the pattern.
    ASSERT_TRUE(wire::cFilterAddRequest::read(long_mask, filter));
    EXPECT_EQ(filter.mask.size(), 3u) << "the mask is what lies before the stated pattern";
    EXPECT_EQ(filter.pattern[0], 0x12);

    wire::cFastInitRequest init;
    // The writer puts out only the 2 bytes of `data2`. The reader keeps the stated size 5 and a
    // 2-byte start.
    const Bytes fast = written(wire::cFastInitRequest{.start_size = 5, .start = data2});
    ASSERT_TRUE(wire::cFastInitRequest::read(fast, init));
    EXPECT_EQ(init.start_size, 5);
    EXPECT_EQ(init.start.size(), 2u);

    wire::cFiveBaudInitReply seen;
    ASSERT_TRUE(wire::cFiveBaudInitReply::read(counted, seen));
    EXPECT_EQ(seen.seen.size(), 2u) << "a count beyond the bytes claims bytes the reply lacks";

    wire::cGetStringReply text;
    ASSERT_TRUE(wire::cGetStringReply::read(no_nul, text));
    EXPECT_EQ(std::string(text.text), "SN") << "a text without its NUL ends with the reply";

    wire::cSetDataRequest data;
    // Length 5 with only 4 data bytes is refused, unlike the bodies above.
    EXPECT_FALSE(wire::cSetDataRequest::read(Bytes{1, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}, data))
        << "data shorter than its length";
    wire::cPeriodicAddRequest periodic;
    // The count is 3 but only 2 data bytes follow.
    EXPECT_FALSE(wire::cPeriodicAddRequest::read(Bytes{4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 1, 2}, periodic));
    wire::cRepeatAddRequest repeat;
    EXPECT_FALSE(wire::cRepeatAddRequest::read(Bytes{5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 9, 8}, repeat))
        << "the mask missing";

    // The test expects no extra bytes in a 20-byte indication and 4 extra bytes in a 24-byte one.
    EXPECT_TRUE(wire::indication_extra(Bytes(20).data(), 20).empty());
    EXPECT_EQ(wire::indication_extra(Bytes(24).data(), 24).size(), 4u);
}

} // namespace
