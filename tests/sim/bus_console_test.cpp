// The bus console with clients on its socket: lines go on the bus and reach device channels through
// their filters; what a channel transmits reaches every client; bad lines are answered to their
// writer alone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "sim/bus_console.h"
#include "sim/channel_fixture.h"
#include "sim/serial_units.h"
#include "support/bus_console_client.h"

using namespace std::chrono_literals;
using namespace vz::test;

namespace {

class ConsoleTest : public ChannelTest {
protected:
    void SetUp() override
    {
        ChannelTest::SetUp();
        console = std::make_unique<vz::sim::BusConsole>(vehicle(), folder.path() + "/bus");
        first = std::make_unique<BusConsoleClient>(console->path());
        second = std::make_unique<BusConsoleClient>(console->path());
        ASSERT_TRUE(first->connected() && second->connected());
        ASSERT_TRUE(console->wait_for_clients(2, 5s));
    }
    void TearDown() override
    {
        first.reset();
        second.reset();
        console.reset();
        ChannelTest::TearDown();
    }

    std::unique_ptr<vz::sim::BusConsole> console;
    std::unique_ptr<BusConsoleClient> first;
    std::unique_ptr<BusConsoleClient> second;
};

TEST_F(ConsoleTest, AClientLineReachesTheChannelThroughItsFiltersAndTheOtherClients)
{
    add_filter(0, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0x07, 0xE8});
    ASSERT_TRUE(first->write("can6-14 7E0#AA\ncan6-14 7e8#0322F190\n"));
    EXPECT_EQ(second->read_line(), "can6-14 7E0#AA");
    EXPECT_EQ(second->read_line(), "can6-14 7E8#0322F190");
    const auto got = next_where(is_inbound);
    ASSERT_TRUE(got);
    // Only the frame that passed: identifier 7E8 and its four bytes.
    const Frame data(got->begin() + 24, got->end());
    EXPECT_EQ(data, (Frame{0, 0, 0x07, 0xE8, 0x03, 0x22, 0xF1, 0x90}));
    EXPECT_TRUE(peer->wait_heard(2, 5s));
    // The writer does not get its own lines back: its next line is the channel's frame below.
    ASSERT_TRUE(client->send(outbound_request(30, 1, {0x18, 0xDA, 0xF1, 0x10, 0x02, 0x3E, 0x00}, 0, can_29bit)));
    EXPECT_EQ(first->read_line(), "can6-14 18DAF110#023E00");
    EXPECT_EQ(second->read_line(), "can6-14 18DAF110#023E00");
}

TEST_F(ConsoleTest, ABadLineIsAnsweredToItsWriterAloneAndTheConnectionStays)
{
    ASSERT_TRUE(first->write("can9-9 7E0#00\ncan6-14 7E0#001\n"));
    EXPECT_EQ(first->read_line(), "error unknown network can9-9");
    EXPECT_EQ(first->read_line(), "error odd hex");
    ASSERT_TRUE(first->write("can6-14 123#01\n"));
    // The second client sees only the good line.
    EXPECT_EQ(second->read_line(), "can6-14 123#01");
    ASSERT_TRUE(vehicle().wait_for_bus_frames(1, 5s));
    EXPECT_EQ(vehicle().bus_log_size(), 1u);
}

TEST_F(ConsoleTest, RepeatPutsCopiesBackToBack)
{
    add_filter(0, 0, {0}, {0});
    ASSERT_TRUE(first->write("repeat 500 can6-14 321#0102\n"));
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(second->read_line(), "can6-14 321#0102") << i;
    for (int i = 0; i < 500; ++i)
        ASSERT_TRUE(next_where(is_inbound)) << i;
    EXPECT_EQ(vehicle().bus_log_size(), 500u);
}

TEST_F(ConsoleTest, AKLineUnitsTrafficShowsAsLinesAndAClientsLineReachesTheChannel)
{
    constexpr cValdraAddress kline{1, 3};
    vz::sim::AttachedSerialUnit unit(vehicle(), vz::sim::SerialUnitKind::iso9141, vz::sim::kline7);
    ASSERT_EQ(reply_status(ask(request_frame(wire::cOpenChannel, kline, 20, {0, 10400}))), 0);
    ASSERT_EQ(reply_status(ask(request_frame(wire::cSetPin, kline, 21, {1, 7, 15}))), 0);
    ASSERT_EQ(reply_status(ask(addressed_to(filter_request(0, 22, 0, {0}, {0}), kline))), 0);

    // A client's request: the other client sees it, the unit answers it for all, the channel gets both.
    ASSERT_TRUE(first->write("kline7 686af10100c4\n"));
    EXPECT_EQ(second->read_line(), "kline7 686AF10100C4");
    EXPECT_EQ(second->read_line(), "kline7 486B104100BE3EB811C9");
    EXPECT_EQ(first->read_line(), "kline7 486B104100BE3EB811C9");
    const auto request = next_where(is_inbound);
    ASSERT_TRUE(request);
    EXPECT_EQ(Frame(request->begin() + 24, request->end()), (Frame{0x68, 0x6A, 0xF1, 0x01, 0x00, 0xC4}));
    EXPECT_EQ(wire::get_u16(request->data() + 22), 5u) << "the checksum byte apart from the data";
    const auto answer = next_where(is_inbound);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->back(), 0xC9);

    // The channel's own request goes out with the checksum byte the device adds.
    ASSERT_TRUE(client->send(addressed_to(outbound_request(23, 1, {0x68, 0x6A, 0xF1, 0x01, 0x00}), kline)));
    for (BusConsoleClient* reader : {first.get(), second.get()}) {
        EXPECT_EQ(reader->read_line(), "kline7 686AF10100C4");
        EXPECT_EQ(reader->read_line(), "kline7 486B104100BE3EB811C9");
    }
    // A line the channel cannot take.
    ASSERT_TRUE(first->write("kline7 686AF10100C\n"));
    EXPECT_EQ(first->read_line(), "error odd hex");
}

TEST_F(ConsoleTest, PeerFramesReachEveryClient)
{
    peer->send(vz::sim::can3_11, can(0x1ABCDE, {0xFF}, /*extended=*/true));
    EXPECT_EQ(first->read_line(), "can3-11 001ABCDE#FF");
    EXPECT_EQ(second->read_line(), "can3-11 001ABCDE#FF");
}

TEST(BusConsole, TheSocketIsThereWhileItServesOnly)
{
    vz::sim::SimDeviceFolder folder;
    vz::sim::SimVehicle vehicle;
    const std::string path = folder.path() + "/bus";
    struct stat info{};
    {
        vz::sim::BusConsole console(vehicle, path);
        EXPECT_EQ(::stat(path.c_str(), &info), 0);
        BusConsoleClient client(path);
        EXPECT_TRUE(client.connected());
        // A second console cannot take the path.
        EXPECT_THROW(vz::sim::BusConsole(vehicle, path), std::system_error);
    }
    EXPECT_NE(::stat(path.c_str(), &info), 0);
}

// Clients that do not read hold no more than the console's total together, each within its own
// limit; they lose their own lines, counted, and a client that reads meanwhile loses none.
TEST(BusConsole, ClientsThatDoNotReadHoldNoMoreThanTheTotalAndTheReaderLosesNothing)
{
    vz::sim::SimDeviceFolder folder;
    vz::sim::SimVehicle vehicle(vz::sim::SimVehicleOptions{.log_frames = false});
    // Each client that does not read could hold 512 KiB; two of them get 768 KiB together.
    const vz::sim::ConsoleBacklog backlog{.per_client = 512u << 10, .total = 768u << 10};
    vz::sim::BusConsole console(vehicle, folder.path() + "/bus", backlog);
    BusConsoleClient idle_a(console.path()), idle_b(console.path()), reader(console.path()), writer(console.path());
    for (BusConsoleClient* c : {&idle_a, &idle_b, &reader, &writer})
        ASSERT_TRUE(c->wait_served(5s));

    // Well beyond what the sockets take and the backlogs hold for the idle clients, in bursts that the
    // reader takes before the next: a reader that falls far behind would hold the most and lose lines
    // itself, however busy the machine.
    constexpr int bursts = 100, burst = 1000;
    for (int b = 0; b < bursts; ++b) {
        ASSERT_TRUE(writer.write("repeat " + std::to_string(burst) + " can6-14 123#01\n"));
        for (int i = 0; i < burst; ++i)
            ASSERT_EQ(reader.read_line(), "can6-14 123#01") << b << ' ' << i;
    }
    ASSERT_TRUE(writer.write("can6-14 7FF#01\n"));
    ASSERT_EQ(reader.read_line(), "can6-14 7FF#01");
    EXPECT_LE(console.backlog(), backlog.total);
    EXPECT_GT(console.backlog(), backlog.per_client);
    EXPECT_GT(console.lines_dropped(), 0u);
}

// A line that the total forces out of a client's backlog goes whole, even when it is the only line
// waiting there: that client reads whole lines only, and loses those it had no room for.
TEST(BusConsole, ALineTheTotalForcesOutGoesWhole)
{
    vz::sim::SimDeviceFolder folder;
    vz::sim::SimVehicle vehicle(vz::sim::SimVehicleOptions{.log_frames = false});
    const std::string frame = "can6-14 123#0102030405060708\n", marker = "can6-14 7FF#01\n";
    // Room for one frame line and a little: the second client's copy of a frame pushes out the first
    // client's, but both copies of the short marker fit.
    const vz::sim::ConsoleBacklog backlog{.per_client = 1u << 20, .total = frame.size() + 6};
    ASSERT_LE(2 * marker.size(), backlog.total);
    vz::sim::BusConsole console(vehicle, folder.path() + "/bus", backlog);
    // The console queues a line for its clients in the order they came.
    BusConsoleClient pushed_out(console.path());
    ASSERT_TRUE(console.wait_for_clients(1, 5s));
    BusConsoleClient reader(console.path());
    ASSERT_TRUE(console.wait_for_clients(2, 5s));
    BusConsoleClient writer(console.path());
    ASSERT_TRUE(console.wait_for_clients(3, 5s));

    constexpr size_t frames = 3;
    for (size_t i = 0; i < frames; ++i) {
        ASSERT_TRUE(writer.write(frame));
        ASSERT_EQ(reader.read_line(), frame.substr(0, frame.size() - 1)) << i;
    }
    EXPECT_EQ(console.lines_dropped(), frames);
    ASSERT_TRUE(writer.write(marker));
    EXPECT_EQ(pushed_out.read_line(), marker.substr(0, marker.size() - 1));
    EXPECT_EQ(reader.read_line(), marker.substr(0, marker.size() - 1));
}

} // namespace
