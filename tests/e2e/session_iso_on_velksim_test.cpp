// ISO 15765 as a J2534 host drives it: the built library loaded with dlopen, the device and its
// diagnostic control unit served by velksim in a process of its own, the bus watched and driven
// through velksim's console.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/built_files.h"
#include "support/can_messages.h"
#include "support/held_callback.h"
#include "support/lost_messages.h"
#include "support/velksim_host.h"
#include "velkqx32.h"
#include "support/wait_bound.h"

namespace {

using vz::test::BusConsoleClient;

using vz::test::wait_bound;

PASSTHRU_MSG iso_msg(uint32_t id, std::vector<uint8_t> data = {}, uint32_t tx_flags = ISO15765_FRAME_PAD)
{
    return vz::test::can_msg(ISO15765, id, data, tx_flags);
}

class IsoRoad : public vz::test::VelksimBusHost {
protected:
    void SetUp() override
    {
        control_units = {"--ecu", "uds:can6-14"};
        VelksimBusHost::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(open(nullptr, &device_id), STATUS_NOERROR) << error_text();
        ASSERT_EQ(connect(device_id, ISO15765, 0, 500000, &channel_id), STATUS_NOERROR) << error_text();
    }
    void TearDown() override
    {
        if (channel_id != 0) {
            EXPECT_EQ(disconnect(channel_id), STATUS_NOERROR) << error_text();
        }
        if (device_id != 0) {
            EXPECT_EQ(close(device_id), STATUS_NOERROR);
        }
        VelksimBusHost::TearDown();
    }

    void flow_filter(uint32_t pattern_id, uint32_t flow_id)
    {
        PASSTHRU_MSG mask = iso_msg(0xFFFFFFFF), pattern = iso_msg(pattern_id), flow = iso_msg(flow_id);
        uint32_t id = 0;
        ASSERT_EQ(start_filter(channel_id, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &id), STATUS_NOERROR)
            << error_text();
    }
    int32_t send(PASSTHRU_MSG message)
    {
        uint32_t count = 1;
        return write(channel_id, &message, &count, 2000);
    }
    // The next message that is neither a transmit confirmation nor a first frame's notice.
    PASSTHRU_MSG answer()
    {
        for (;;) {
            PASSTHRU_MSG m{};
            uint32_t count = 1;
            if (read(channel_id, &m, &count, 3000) != STATUS_NOERROR || count == 0)
                return PASSTHRU_MSG{};
            if ((m.RxStatus & (TX_INDICATION | TX_MSG_TYPE | START_OF_MESSAGE)) == 0)
                return m;
        }
    }

    // The console's lines until each of `wanted` came by, in that order (others may come between).
    bool console_shows(const std::vector<std::string>& wanted)
    {
        const auto deadline = std::chrono::steady_clock::now() + wait_bound;
        size_t next = 0;
        while (next < wanted.size()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            const auto line = console->read_line(left);
            if (!line) {
                for (size_t i = next; i < wanted.size(); ++i)
                    ADD_FAILURE() << "not on the bus: " << wanted[i];
                return false;
            }
            const auto found = std::find(wanted.begin() + static_cast<std::ptrdiff_t>(next), wanted.end(), *line);
            if (found == wanted.end())
                continue;
            if (found != wanted.begin() + static_cast<std::ptrdiff_t>(next)) {
                ADD_FAILURE() << *line << " shown before " << wanted[next];
                return false;
            }
            ++next;
        }
        return true;
    }

    uint32_t device_id = 0;
    uint32_t channel_id = 0;
};

TEST_F(IsoRoad, AHostReadsTheVinTheLongAnswerAndSendsASegmentedRequest)
{
    flow_filter(0x7E8, 0x7E0);
    ASSERT_EQ(send(iso_msg(0x7E0, {0x22, 0xF1, 0x90})), STATUS_NOERROR) << error_text();
    // The unit's first frame is answered by the device on the filter's flow identifier.
    EXPECT_TRUE(console_shows({"can6-14 7E0#0322F19000000000", "can6-14 7E8#101462F19031564B",
                               "can6-14 7E0#3000000000000000", "can6-14 7E8#2241303030303137"}));
    const PASSTHRU_MSG vin = answer();
    ASSERT_EQ(vin.DataSize, 24u);
    EXPECT_EQ(std::string(vin.Data + 7, vin.Data + 24), "1VKDTSM00PA000017");

    ASSERT_EQ(send(iso_msg(0x7E0, {0x22, 0xF1, 0xA0})), STATUS_NOERROR) << error_text();
    const PASSTHRU_MSG long_answer = answer();
    ASSERT_EQ(long_answer.DataSize, 4u + 3u + 4000u);
    for (uint32_t i = 0; i < 4000; ++i)
        ASSERT_EQ(long_answer.Data[7 + i], static_cast<uint8_t>(i % 256)) << i;

    // 22 F1 90 with 20 more bytes: the device segments it on the unit's flow control.
    std::vector<uint8_t> request{0x22, 0xF1, 0x90};
    request.resize(23, 0x55);
    ASSERT_EQ(send(iso_msg(0x7E0, request)), STATUS_NOERROR) << error_text();
    EXPECT_TRUE(console_shows({"can6-14 7E0#101722F190555555", "can6-14 7E8#300000AAAAAAAAAA",
                               "can6-14 7E0#2155555555555555", "can6-14 7E0#2255555555555555",
                               "can6-14 7E0#2355555500000000"}));
    EXPECT_EQ(answer().DataSize, 24u);
}

TEST_F(IsoRoad, APeriodicMessageGoesOnTheBusAsItsSingleFrameAtItsInterval)
{
    SCONFIG pad{.Parameter = ISO15765_PAD_VALUE, .Value = 0x55};
    SCONFIG_LIST config{.NumOfParams = 1, .ConfigPtr = &pad};
    ASSERT_EQ(ioctl(channel_id, SET_CONFIG, &config, nullptr), STATUS_NOERROR) << error_text();
    constexpr auto interval = std::chrono::milliseconds(50);
    PASSTHRU_MSG present = iso_msg(0x7DF, {0x3E, 0x80});
    uint32_t msg_id = 0;
    ASSERT_EQ(start_periodic(channel_id, &present, &msg_id, static_cast<uint32_t>(interval.count())), STATUS_NOERROR)
        << error_text();
    std::vector<std::chrono::steady_clock::time_point> shown;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(console->wait_for("can6-14 7DF#", wait_bound), "can6-14 7DF#023E805555555555");
        shown.push_back(std::chrono::steady_clock::now());
    }
    EXPECT_EQ(stop_periodic(channel_id, msg_id), STATUS_NOERROR) << error_text();
    // Three intervals lie between the first and the fourth; a late first reading may take one of them.
    EXPECT_GE(shown.back() - shown.front(), 2 * interval);
}

TEST_F(IsoRoad, ASegmentedAnswerWrittenOnTheConsoleGetsTheDevicesFlowControl)
{
    flow_filter(0x7E9, 0x7E1);
    ASSERT_TRUE(console->write_line("can6-14 7E9#100A010203040506"));
    EXPECT_TRUE(console_shows({"can6-14 7E1#3000000000000000"}));
    ASSERT_TRUE(console->write_line("can6-14 7E9#210708090AAAAAAA"));
    const PASSTHRU_MSG m = answer();
    ASSERT_EQ(m.DataSize, 14u);
    EXPECT_EQ(m.Data[3], 0xE9);
    for (uint8_t i = 0; i < 10; ++i)
        EXPECT_EQ(m.Data[4 + i], i + 1);
}

TEST_F(IsoRoad, TheConsoleShowsEveryFrameInTheOrderItWentOnTheBus)
{
    flow_filter(0x7E8, 0x7E0);
    // The device's flow control answers the unit's first frame from another thread than the one
    // that put the first frame on the bus.
    const std::vector<std::string> exchange{"can6-14 7E0#0322F19000000000", "can6-14 7E8#101462F19031564B",
                                            "can6-14 7E0#3000000000000000", "can6-14 7E8#214454534D303050",
                                            "can6-14 7E8#2241303030303137"};
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(send(iso_msg(0x7E0, {0x22, 0xF1, 0x90})), STATUS_NOERROR) << error_text();
        std::vector<std::string> shown;
        for (size_t i = 0; i < exchange.size(); ++i)
            shown.push_back(console->read_line(wait_bound).value_or("(nothing)"));
        EXPECT_EQ(shown, exchange);
        EXPECT_EQ(answer().DataSize, 24u);
    }
}

// A host whose callback holds its reader while the bus floods: the device drops the frames it cannot
// keep for it, but a write's reply and its transmit report reach it, and the write ends as sent.
TEST_F(IsoRoad, AWriteWhoseReportsComeWhileTheReaderIsHeldEndsAsSent)
{
    flow_filter(0x7E8, 0x7E0);
    // The write ends only once the reader goes on: the held reader is let go first, however the test ends.
    std::future<int32_t> written;
    vz::test::HeldCallback held;
    ASSERT_EQ(set_callback(channel_id, &vz::test::HeldCallback::call, &held), STATUS_NOERROR);

    // More than the device keeps for a host, in bursts, then frame by frame up to the brim of what it
    // keeps; the last line shows that the device has had it all.
    BusConsoleClient flooder(bus_path);
    ASSERT_TRUE(flooder.wait_served(wait_bound));
    std::string flood = "repeat 200000 can6-14 7E8#0201AA\n";
    for (int i = 0; i < 3000; ++i)
        flood += "can6-14 7E8#0201AA\n";
    ASSERT_TRUE(flooder.write(flood + "can6-14 7FF#01\n"));
    ASSERT_TRUE(held.wait_held(wait_bound));
    // A sanitizer build takes seconds for the flood.
    ASSERT_TRUE(console->wait_for("can6-14 7FF#01", 4 * wait_bound));

    // A segmented request: the device's timed work sends its last consecutive frame and then its
    // transmit report; the flow control it owes the unit's answer comes from a later round of that work.
    std::vector<uint8_t> request{0x22, 0xF1, 0x90};
    request.resize(23, 0x55);
    written = std::async(std::launch::async, [&] { return send(iso_msg(0x7E0, request)); });
    ASSERT_TRUE(console->wait_for("can6-14 7E0#23", wait_bound));
    ASSERT_TRUE(console->wait_for("can6-14 7E0#30", wait_bound));
    held.release();
    EXPECT_EQ(written.get(), STATUS_NOERROR) << error_text();
    // The device did drop frames meanwhile, and says so.
    const vz::test::LossReads reads = vz::test::read_until_loss_told(read, channel_id, wait_bound);
    EXPECT_EQ(reads.failure, 0) << error_text();
    EXPECT_TRUE(reads.told) << reads.messages << " messages read";
}

} // namespace
