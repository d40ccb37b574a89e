/*
 * Tests the SLP line discipline of a cFIFO link by feeding byte chunks to its receive and checking
 * which frames reach the FakeOwner, along with the counters and the bytes left held. The helpers
 * build payloads and a 4-byte header that framed puts in front of each payload. The header carries
 * the length and a check word, each low byte first. Each link has running set to 1 before anything
 * is fed, because a stopped link counts frames but dispatches none.
 */
#include "passthru/link/slp_line_discipline.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "link_test_support.h"
#include "passthru/link/device_link.h"

using link_test::Bytes;
using link_test::FakeOwner;

namespace {

// Byte i is seed + i*5, truncated to a byte, so different seeds give different payloads: seed 1
// gives 1, 6, 11 and so on.
Bytes frame_payload_of(size_t length, uint8_t seed)
{
    Bytes p(length);
    for (size_t i = 0; i < length; ++i)
        p[i] = static_cast<uint8_t>(seed + i * 5);
    return p;
}

Bytes header_of(uint16_t length, uint16_t check)
{
    // Both words are stored low byte first: a length of 300 becomes 0x2C, 0x01.
    return {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(check),
            static_cast<uint8_t>(check >> 8)};
}

Bytes framed(const Bytes& payload)
{
    // A valid check word is the length XOR 0x51E6, and the cases below alter this to build bad
    // headers.
    Bytes out = header_of(static_cast<uint16_t>(payload.size()), static_cast<uint16_t>(payload.size() ^ 0x51E6));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes slice(const Bytes& b, size_t from, size_t to)
{
    // The range is half-open, [from, to), so slice(fa, 3, fa.size()) takes everything after the
    // third byte.
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
}

class FrameLayerTest : public ::testing::Test {
protected:
    void SetUp() override { link.running = 1; }  // dispatches without a stream

    void feed(const Bytes& chunk) { link.slp.receive(chunk.data(), static_cast<uint32_t>(chunk.size())); }

    FakeOwner owner;
    cFIFO link{nullptr, owner};
};

TEST_F(FrameLayerTest, CutsByteStreamsIntoFrames)
{
    const Bytes a = frame_payload_of(20, 1);
    const Bytes b = frame_payload_of(300, 2);
    const Bytes largest = frame_payload_of(6144, 3);
    const Bytes fa = framed(a);
    const Bytes fb = framed(b);
    // Flipping bit 8 of the check word makes the header fail, and the case expects all 24 of its
    // bytes to be counted out of sync before b is found.
    const Bytes bad_check = concat({header_of(20, static_cast<uint16_t>(20 ^ 0x51E6 ^ 0x0100)), a});

    struct Case {
        const char* name;
        std::vector<Bytes> chunks;
        std::vector<Bytes> frames;
        uint32_t out_of_sync;
    };
    // out_of_sync counts skipped bytes. One garbage byte gives 1, and a header whose length is 0
    // or 6,145 costs its 4 bytes. Length 6,144 is the largest length that passes.
    const std::vector<Case> cases = {
        {"split in 1, 2 and the rest", {slice(fa, 0, 1), slice(fa, 1, 3), slice(fa, 3, fa.size())}, {a}, 0},
        {"header split from payload", {slice(fb, 0, 4), slice(fb, 4, fb.size())}, {b}, 0},
        {"several in one read", {concat({fa, fb, fa})}, {a, b, a}, 0},
        {"garbage before a frame", {concat({Bytes{0x99}, fa})}, {a}, 1},
        {"bad check word", {concat({bad_check, fb})}, {b}, static_cast<uint32_t>(bad_check.size())},
        {"length 0", {concat({header_of(0, 0x51E6), fa})}, {a}, 4},
        {"length 6,145", {concat({header_of(6145, 6145 ^ 0x51E6), fa})}, {a}, 4},
        {"length 6,144", {framed(largest)}, {largest}, 0},
        {"a frame across two reads with another behind", {slice(fa, 0, 10), concat({slice(fa, 10, fa.size()), fb})},
         {a, b}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOwner case_owner;
        // Each case gets its own owner and link, so counters and held bytes start from zero.
        cFIFO case_link(nullptr, case_owner);
        case_link.running = 1;
        for (const Bytes& chunk : c.chunks)
            case_link.slp.receive(chunk.data(), static_cast<uint32_t>(chunk.size()));
        EXPECT_EQ(case_owner.frames(), c.frames);
        EXPECT_EQ(case_link.slp.outOfSync.load(), c.out_of_sync);
        EXPECT_EQ(case_link.slp.framesRX.load(), c.frames.size());
        // Every case ends on a frame boundary, so nothing should stay held.
        EXPECT_EQ(case_link.slp.bytes_held(), 0u);
    }
}

TEST_F(FrameLayerTest, DispatchesOnlyAfterTheLastChunk)
{
    const Bytes a = frame_payload_of(40, 1);
    const Bytes fa = framed(a);
    feed(slice(fa, 0, 1));
    feed(slice(fa, 1, 3));
    EXPECT_TRUE(owner.frames().empty());
    // Only the 3 header bytes fed so far are held, and no frame has been dispatched yet.
    EXPECT_EQ(link.slp.bytes_held(), 3u);
    feed(slice(fa, 3, fa.size()));
    EXPECT_EQ(owner.frames().size(), 1u);
    EXPECT_EQ(link.slp.last_length, 40u);
    // 44 is the 4-byte header plus the 40-byte payload.
    EXPECT_EQ(link.slp.bytesRX.load(), 44u);
}

TEST_F(FrameLayerTest, AStoppedLinkCountsFramesButDispatchesNone)
{
    link.running = 0;
    feed(concat({framed(frame_payload_of(8, 1)), framed(frame_payload_of(9, 2))}));
    EXPECT_TRUE(owner.frames().empty());
    EXPECT_EQ(link.slp.framesRX.load(), 2u);
    EXPECT_EQ(link.slp.bytes_held(), 0u);
}

TEST_F(FrameLayerTest, AChunkLargerThanTheRingKeepsItsTail)
{
    const Bytes a = frame_payload_of(100, 4);
    const Bytes fa = framed(a);
    // The ring held the start of a frame before; what it holds after is the chunk's unfinished end.
    feed(slice(fa, 0, 3));
    EXPECT_EQ(link.slp.bytes_held(), 3u);
    // The chunk is larger than the receive buffer. Only its end matters here: one whole frame,
    // then the first 5 bytes of the next, and those 5 bytes are what stays held.
    Bytes chunk(20000, 0);
    const Bytes tail = concat({fa, slice(fa, 0, 5)});
    std::copy(tail.begin(), tail.end(), chunk.end() - static_cast<long>(tail.size()));
    feed(chunk);
    ASSERT_EQ(owner.frames().size(), 1u);
    EXPECT_EQ(owner.frames()[0], a);
    EXPECT_EQ(link.slp.bytes_held(), 5u);
}

TEST_F(FrameLayerTest, ADispatcherErrorLeavesTheFrameInTheRing)
{
    int calls = 0;
    owner.on_frame = [&](const Bytes&) {
        if (++calls == 1)
            throw std::runtime_error("dispatcher failed");
    };
    const Bytes a = frame_payload_of(10, 1);
    const Bytes b = frame_payload_of(11, 2);
    EXPECT_THROW(feed(concat({framed(a), framed(b)})), std::runtime_error);
    EXPECT_TRUE(owner.frames().empty());
    EXPECT_EQ(link.slp.bytes_held(), 14u + 15u);
    feed({});
    EXPECT_EQ(owner.frames(), (std::vector<Bytes>{a, b}));
}

// A whole frame is handed on where it lies in the chunk read; only a frame split across reads is put
// together first.
TEST_F(FrameLayerTest, WholeFramesAreHandedOnWithoutACopy)
{
    const Bytes a = frame_payload_of(12, 1);
    const Bytes fa = framed(a);
    const Bytes chunk = concat({fa, fa, slice(fa, 0, 5)});
    feed(chunk);
    ASSERT_EQ(owner.frames().size(), 2u);
    // The pointer lies inside the caller's chunk: the second payload starts after the first
    // 16-byte frame and its own 4-byte header.
    EXPECT_EQ(owner.last_frame_at, chunk.data() + fa.size() + 4);
    const Bytes rest = concat({slice(fa, 5, fa.size()), fa});
    feed(rest);
    ASSERT_EQ(owner.frames(), (std::vector<Bytes>{a, a, a, a}));
    // Once the split frame is completed, the next whole frame is read in place from rest, at
    // offset 11 + 4.
    EXPECT_EQ(owner.last_frame_at, rest.data() + (fa.size() - 5) + 4);
    EXPECT_EQ(link.slp.bytes_held(), 0u);
}

// A dispatcher error on a frame completed from an earlier read keeps the rest of the read too.
TEST_F(FrameLayerTest, ADispatcherErrorOnASplitFrameKeepsTheRestOfTheRead)
{
    int calls = 0;
    owner.on_frame = [&](const Bytes&) {
        if (++calls == 1)
            throw std::runtime_error("dispatcher failed");
    };
    const Bytes a = frame_payload_of(10, 1);
    const Bytes b = frame_payload_of(11, 2);
    const Bytes fa = framed(a);
    feed(slice(fa, 0, 6));
    EXPECT_THROW(feed(concat({slice(fa, 6, fa.size()), framed(b), slice(fa, 0, 3)})), std::runtime_error);
    // The completed split frame, frame b and the 3-byte start of the following frame are all kept.
    EXPECT_EQ(link.slp.bytes_held(), 14u + 15u + 3u);
    feed(slice(fa, 3, fa.size()));
    EXPECT_EQ(owner.frames(), (std::vector<Bytes>{a, b, a}));
    EXPECT_EQ(link.slp.outOfSync.load(), 0u);
}

TEST_F(FrameLayerTest, StatisticsLines)
{
    // Fed here: 1 stray byte, a 6-byte frame, and 10 bytes of a 34-byte frame. Bytes RX counts
    // only whole frames, 4 + 6, and the stray byte is the one counted out of sync.
    feed(concat({Bytes{1}, framed(frame_payload_of(6, 1)), slice(framed(frame_payload_of(30, 1)), 0, 10)}));
    link.slp.count_sent(30);
    std::wostringstream stats;
    link.slp.dump_stats(stats);
    // The held 10 bytes give 0.061035%, which matches a 16,384-byte buffer.
    EXPECT_EQ(stats.str(), L"  SLP line discipline has seen:\n"
                           L"    Frames: 1 TX / 1 RX\n"
                           L"    Bytes total: 30 TX / 10 RX\n"
                           L"    Out of sync: 1 RX\n"
                           L"    inProgressBuf is holding 10 bytes (0.061035% full)\n");
}

} // namespace
