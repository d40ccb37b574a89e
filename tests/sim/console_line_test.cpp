// The bus console's line grammar, both ways, as a table.
#include <gtest/gtest.h>

#include <string>

#include "sim/console_line.h"
#include "sim/device_resources.h"

using vz::sim::CanFrame;
using vz::sim::ConsoleLine;
using vz::sim::NetworkId;

namespace {

// One accepted line and what it must parse to; id and extended are checked only for CAN networks.
struct GoodLine {
    std::string line;
    NetworkId network;
    // CAN only.
    uint32_t id;
    bool extended;
    // The CAN data bytes, or the bytes of a K-line or VPW frame.
    std::vector<uint8_t> data;
    // How many copies the line asks for: the number after repeat, otherwise 1.
    size_t count;
    // What the console writes back for it (upper case, the identifier's width).
    std::string written;
};

TEST(ConsoleLine, GoodLinesGiveTheirFrames)
{
    // The rows show what the grammar tolerates: hex of either case, a trailing carriage return,
    // empty CAN data, a repeat count of 100000000, and a serial frame of exactly serial_frame_max
    // bytes, all written back in upper case. The identifier's width, not its value, decides
    // extended: 00000123 is extended though it would fit in 11 bits.
    const GoodLine cases[] = {
        {"can6-14 7E0#0322F190", vz::sim::can6_14, 0x7E0, false, {0x03, 0x22, 0xF1, 0x90}, 1,
         "can6-14 7E0#0322F190\n"},
        {"can6-14 18DAF110#023E00", vz::sim::can6_14, 0x18DAF110, true, {0x02, 0x3E, 0x00}, 1,
         "can6-14 18DAF110#023E00\n"},
        {"can3-11 7ff#", vz::sim::can3_11, 0x7FF, false, {}, 1, "can3-11 7FF#\n"},
        {"can12-13 000#0102030405060708", vz::sim::can12_13, 0, false, {1, 2, 3, 4, 5, 6, 7, 8}, 1,
         "can12-13 000#0102030405060708\n"},
        {"can6-14 00000123#aBcD\r", vz::sim::can6_14, 0x123, true, {0xAB, 0xCD}, 1, "can6-14 00000123#ABCD\n"},
        {"can6-14 1FFFFFFF#00", vz::sim::can6_14, 0x1FFFFFFF, true, {0}, 1, "can6-14 1FFFFFFF#00\n"},
        {"repeat 3 can6-14 123#11", vz::sim::can6_14, 0x123, false, {0x11}, 3, "can6-14 123#11\n"},
        {"repeat 100000000 can7-2 123#", vz::sim::can7_2, 0x123, false, {}, 100000000, "can7-2 123#\n"},
        {"kline7 686AF10100C4", vz::sim::kline7, 0, false, {0x68, 0x6A, 0xF1, 0x01, 0x00, 0xC4}, 1,
         "kline7 686AF10100C4\n"},
        {"kline15 c1\r", vz::sim::kline15, 0, false, {0xC1}, 1, "kline15 C1\n"},
        {"vpw2 686af10100", vz::sim::vpw2, 0, false, {0x68, 0x6A, 0xF1, 0x01, 0x00}, 1, "vpw2 686AF10100\n"},
        {"repeat 2 kline7 0102", vz::sim::kline7, 0, false, {0x01, 0x02}, 2, "kline7 0102\n"},
        {"kline7 " + std::string(2 * vz::sim::serial_frame_max, 'A'), vz::sim::kline7, 0, false,
         std::vector<uint8_t>(vz::sim::serial_frame_max, 0xAA), 1,
         "kline7 " + std::string(2 * vz::sim::serial_frame_max, 'A') + "\n"},
    };
    for (const GoodLine& c : cases) {
        const ConsoleLine got = vz::sim::parse_console_line(c.line);
        ASSERT_EQ(got.kind, ConsoleLine::Kind::frame) << c.line << ": " << got.reason;
        EXPECT_EQ(got.network, c.network) << c.line;
        EXPECT_EQ(got.count, c.count) << c.line;
        std::string written;
        // Serial networks carry their bytes in got.bytes and are formatted from those, so the CAN
        // fields are not checked for them.
        if (c.network.kind != vz::sim::NetworkKind::can) {
            EXPECT_EQ(got.bytes, c.data) << c.line;
            vz::sim::format_console_line(got.network, got.bytes, written);
            EXPECT_EQ(written, c.written);
            continue;
        }
        EXPECT_EQ(got.frame.id, c.id) << c.line;
        EXPECT_EQ(got.frame.extended, c.extended) << c.line;
        // The assert stops the test before the byte loop can compare a frame of the wrong length.
        ASSERT_EQ(got.frame.length, c.data.size()) << c.line;
        for (size_t i = 0; i < c.data.size(); ++i)
            EXPECT_EQ(got.frame.data[i], c.data[i]) << c.line << " byte " << i;
        // Formatting the parsed frame must give back the line in its upper-case form, so each row
        // also checks the round trip.
        vz::sim::format_console_line(got.network, got.frame, written);
        EXPECT_EQ(written, c.written);
    }
}

TEST(ConsoleLine, BadLinesGiveTheirReason)
{
    // The rows pin the rules. Network names match exactly, with no leading zeros. A CAN identifier
    // has exactly 3 or 8 hex digits, up to 7FF or 1FFFFFFF. Data is whole hex pairs, with no space
    // or '#' in serial data, and is refused above 8 CAN bytes or at one byte past
    // serial_frame_max. The line may not begin with a space. The repeat count runs from 1 to
    // 100000000, and the rest of the line is then checked as usual.
    const std::pair<std::string, std::string> cases[] = {
        {"can1-2 7E0#00", "unknown network can1-2"},
        {"kline2 686AF10100C4", "unknown network kline2"},
        {"vpw7 686AF10100", "unknown network vpw7"},
        {"kline07 00", "unknown network kline07"},
        {"kline7 686AF10100C", "odd hex"},
        {"kline7 686A F1", "bad hex"},
        {"vpw2 7E0#00", "bad hex"},
        {"kline7 ", "no bytes"},
        {"vpw2", "bad line"},
        {"kline7 " + std::string(2 * vz::sim::serial_frame_max + 2, '0'), "more than 4129 bytes"},
        {"repeat 2 vpw2 ", "no bytes"},
        {"bus 7E0#00", "unknown network bus"},
        {"can06-14 7E0#00", "unknown network can06-14"},
        {"can6-14 7E#00", "bad identifier"},
        {"can6-14 07E0#00", "bad identifier"},
        {"can6-14 800#00", "bad identifier"},
        {"can6-14 20000000#00", "bad identifier"},
        {"can6-14 7G0#00", "bad identifier"},
        {"can6-14 7E0#001", "odd hex"},
        {"can6-14 7E0#0X", "bad hex"},
        {"can6-14 7E0#000102030405060708", "more than 8 CAN bytes"},
        {"can6-14 7E0", "bad line"},
        {"can6-14", "bad line"},
        {" can6-14 7E0#00", "bad line"},
        {"repeat 0 can6-14 7E0#00", "bad repeat count"},
        {"repeat x can6-14 7E0#00", "bad repeat count"},
        {"repeat 100000001 can6-14 7E0#00", "bad repeat count"},
        {"repeat 3", "bad repeat count"},
        {"repeat 3 can6-14 7E0#0", "odd hex"},
    };
    for (const auto& [line, reason] : cases) {
        const ConsoleLine got = vz::sim::parse_console_line(line);
        // Each bad line must give the error kind, never the empty kind, together with its exact
        // reason text.
        EXPECT_EQ(got.kind, ConsoleLine::Kind::error) << line;
        EXPECT_EQ(got.reason, reason) << line;
    }
}

TEST(ConsoleLine, EmptyLinesAreNoFrames)
{
    // A blank line, with or without its carriage return, is neither a frame nor an error.
    for (const char* line : {"", "\r"})
        EXPECT_EQ(vz::sim::parse_console_line(line).kind, ConsoleLine::Kind::empty) << line;
}

TEST(VehicleNetwork, ChannelsReachTheNetworkOfTheirPins)
{
    // The first argument is used as it stands. A CAN network needs both of its pins, so 6 with 0
    // has no network.
    EXPECT_EQ(vz::sim::network_of_channel(5, 6, 14), vz::sim::can6_14);
    EXPECT_EQ(vz::sim::network_of_channel(6, 6, 14), vz::sim::can6_14);
    EXPECT_EQ(vz::sim::network_of_channel(21, 3, 11), vz::sim::can3_11);
    EXPECT_EQ(vz::sim::network_of_channel(21, 12, 13), vz::sim::can12_13);
    EXPECT_EQ(vz::sim::network_of_channel(197, 7, 2), vz::sim::can7_2);
    EXPECT_FALSE(vz::sim::network_of_channel(5, 6, 0).has_value());
    // A K-line is on its K pin; the L line joins only the initialisation.
    EXPECT_EQ(vz::sim::network_of_channel(3, 7, 15), vz::sim::kline7);
    // For a K-line the second pin does not matter: 15 or 0 gives the same network.
    EXPECT_EQ(vz::sim::network_of_channel(4, 7, 0), vz::sim::kline7);
    EXPECT_EQ(vz::sim::network_of_channel(13, 7, 0), vz::sim::kline7);
    EXPECT_EQ(vz::sim::network_of_channel(25, 15, 0), vz::sim::kline15);
    EXPECT_EQ(vz::sim::network_of_channel(1, 2, 0), vz::sim::vpw2);
    // The pins alone do not decide the network: the same pins under a different first argument
    // give none.
    EXPECT_FALSE(vz::sim::network_of_channel(3, 2, 0).has_value());
    EXPECT_FALSE(vz::sim::network_of_channel(1, 6, 14).has_value());
    EXPECT_FALSE(vz::sim::network_of_channel(128, 12, 0).has_value());
    // The names are the same text the console lines use, and network_by_name maps each name back
    // to its network.
    EXPECT_EQ(vz::sim::network_name(vz::sim::can6_14), "can6-14");
    EXPECT_EQ(vz::sim::network_name(vz::sim::kline15), "kline15");
    EXPECT_EQ(vz::sim::network_by_name("can3-11"), vz::sim::can3_11);
    EXPECT_EQ(vz::sim::network_by_name("vpw2"), vz::sim::vpw2);
}

} // namespace
