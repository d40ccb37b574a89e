// The identifier's byte order, both ways.
#include "passthru/protocol/can_id.h"

#include <gtest/gtest.h>

#include <array>

namespace {

// Each id is read from its bytes, most significant first, and written back. The fifth byte, 0x5A,
// must be untouched, so the write covers exactly four bytes.
TEST(CanId, MostSignificantByteFirstBothWays)
{
    struct Case {
        uint32_t id;
        std::array<uint8_t, 4> bytes;
    };
    for (const Case c : {Case{0x000007E8, {0x00, 0x00, 0x07, 0xE8}}, Case{0x18DAF110, {0x18, 0xDA, 0xF1, 0x10}},
                         Case{0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}}}) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(wire::can_id_read(c.bytes.data()), c.id);
        std::array<uint8_t, 5> written{0, 0, 0, 0, 0x5A};
        wire::can_id_write(written.data(), c.id);
        EXPECT_EQ((std::array<uint8_t, 4>{written[0], written[1], written[2], written[3]}), c.bytes);
        EXPECT_EQ(written[4], 0x5A) << "nothing past the identifier";
    }
}

} // namespace
