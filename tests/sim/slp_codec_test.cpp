/*
 * Checks the framing that carries frames between library and device in both directions.
 * `slp_encode` puts a 4-byte header before the payload: the length as a little-endian 16-bit
 * value, then that length XORed with 0x51E6. `SlpFrameCutter` takes the byte stream in chunks of
 * any size and hands each whole payload to a callback. It skips bytes that cannot start a valid
 * header and counts them in `out_of_sync`. It also skips frames longer than the limit given to its
 * constructor. Between calls it keeps any partial frame, which `held` reports.
 */
#include "sim/slp_codec.h"

#include <gtest/gtest.h>

using vz::sim::Frame;
using vz::sim::SlpFrameCutter;

namespace {

// Bytes seed, seed+1, ... wrapping modulo 256, so the long payloads repeat their pattern but stay
// distinct from one another by their seed.
Frame payload_of(size_t length, uint8_t seed)
{
    Frame p(length);
    for (size_t i = 0; i < length; ++i)
        p[i] = static_cast<uint8_t>(seed + i);
    return p;
}

Frame concat(std::initializer_list<Frame> parts)
{
    Frame out;
    for (const Frame& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace

// For a 36-byte payload the wire size is 36 + 4 = 40.
TEST(SlpEncode, HeaderHoldsLengthAndCheckWord)
{
    const Frame wire = vz::sim::slp_encode(payload_of(36, 0));
    ASSERT_EQ(wire.size(), 40u);
    EXPECT_EQ(wire[0] | wire[1] << 8, 36);
    // 36 is 0x24, and 0x24 ^ 0x51E6 = 0x51C2, so the header bytes are 24 00 C2 51.
    EXPECT_EQ(wire[2] | wire[3] << 8, 36 ^ 0x51E6);
}

TEST(SlpFrameCutter, CutsStreamsIntoFrames)
{
    const Frame a = payload_of(20, 1);
    const Frame b = payload_of(300, 9);
    const Frame big = payload_of(vz::sim::library_frame_max, 3);
    // Flipping one bit of the check word makes the whole encoded frame invalid, so all 24 of its
    // bytes (20 + 4) are counted as out of sync before `wb` is decoded.
    Frame bad_check = vz::sim::slp_encode(a);
    bad_check[2] ^= 1;
    // Its check word agrees with length 0, since 0 ^ 0x51E6 gives E6 51, yet a zero length is
    // refused, so all four bytes count as out of sync.
    const Frame zero_length = {0, 0, 0xE6, 0x51};

    struct Case {
        const char* name;
        std::vector<Frame> chunks;
        std::vector<Frame> expected;
        size_t out_of_sync;
    };
    const Frame wa = vz::sim::slp_encode(a);
    const Frame wb = vz::sim::slp_encode(b);
    // Each case lists the chunks fed in order, the payloads expected, and the out-of-sync count
    // expected. "split in three" cuts the header itself into 1 and 2 bytes, so the cutter must
    // hold a partial header across calls.
    const std::vector<Case> cases = {
        {"one frame", {wa}, {a}, 0},
        {"split in three", {Frame(wa.begin(), wa.begin() + 1), Frame(wa.begin() + 1, wa.begin() + 3),
                            Frame(wa.begin() + 3, wa.end())}, {a}, 0},
        {"a batch in one write", {concat({wa, wb, wa})}, {a, b, a}, 0},
        {"garbage before", {concat({Frame{0x77}, wa})}, {a}, 1},
        {"bad check word skipped", {concat({bad_check, wb})}, {b}, bad_check.size()},
        {"zero length skipped", {concat({zero_length, wa})}, {a}, 4},
        {"largest library frame", {vz::sim::slp_encode(big)}, {big}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh cutter per case keeps held bytes and counts from one case away from the next.
        SlpFrameCutter cutter(vz::sim::library_frame_max);
        std::vector<Frame> got;
        for (const Frame& chunk : c.chunks)
            cutter.feed(chunk.data(), chunk.size(), [&](Frame&& f) { got.push_back(std::move(f)); });
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(cutter.out_of_sync(), c.out_of_sync);
        // Every case ends on a whole frame, so nothing may stay buffered.
        EXPECT_EQ(cutter.held(), 0u);
    }
}

TEST(SlpFrameCutter, RefusesFramesAboveItsLimit)
{
    SlpFrameCutter cutter(vz::sim::device_frame_max);
    // One byte over the limit. Only a nonzero skip count is checked, not how many bytes were
    // skipped.
    const Frame too_long = vz::sim::slp_encode(payload_of(vz::sim::device_frame_max + 1, 0));
    std::vector<Frame> got;
    cutter.feed(too_long.data(), too_long.size(), [&](Frame&& f) { got.push_back(std::move(f)); });
    EXPECT_TRUE(got.empty());
    EXPECT_GT(cutter.out_of_sync(), 0u);
}
