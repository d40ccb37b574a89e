// A write that waits for its device's reports lets the calls of other threads run: reads on any
// channel, calls on other devices; calls that send to the same device wait without holding the lock;
// a Disconnect or Close of the writing channel ends the wait and nothing goes under it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <numeric>
#include <string>
#include <vector>

#include "can_api_on_sim.h"
#include "passthru/device/channel_base.h"

namespace api_test {
namespace {

using device_test::bound;
using device_test::eventually;
using Clock = std::chrono::steady_clock;

// Longer than any of these tests: a write still waiting at its end was never let go.
constexpr uint32_t flow_control_wait_ms = 4000;

struct Written {
    int32_t code = -1;
    uint32_t count = 0;
    std::string text;  // the writing thread's own last-error text
};

class WriteWaits : public CanApiOnSim {
protected:
    void SetUp() override
    {
        CanApiOnSim::SetUp();
        devices.plug("QZ7SIM0002222222");
        device_id = open_named("Velkordrive QZ7-111111");
        other_device_id = open_named("Velkordrive QZ7-222222");
        connect_iso();
    }

    void connect_iso()
    {
        ASSERT_EQ(connect(device_id, ISO15765, channel_id), Result{});
        // No unit answers on 7E1: a segmented write waits for a flow control that never comes.
        ASSERT_EQ(start_flow_control_filter(channel_id, 0xFFFFFFFF, 0x7E9, 0x7E1), Result{});
        find_channel(channel_id)->set_config(SCONFIG{N_BS_MAX, flow_control_wait_ms});
    }

    uint32_t open_named(const char* name)
    {
        uint32_t id = 0;
        EXPECT_EQ(pass_thru_open(const_cast<char*>(name), &id), STATUS_NOERROR) << last_error();
        return id;
    }

    // A segmented write on its own thread, running once the device waits for the flow control.
    std::future<Written> start_waiting_write()
    {
        auto writing = std::async(std::launch::async, [this] {
            std::vector<uint8_t> payload(20);
            std::iota(payload.begin(), payload.end(), uint8_t{0});
            PASSTHRU_MSG m = can_msg(ISO15765, 0x7E1, payload, ISO15765_FRAME_PAD);
            Written written;
            written.count = 1;
            written.code = pass_thru_write_msgs(channel_id, &m, &written.count, flow_control_wait_ms + 1000);
            written.text = last_error();
            return written;
        });
        EXPECT_TRUE(eventually([&] { return device_of(device_id).respFifo.waiting_count() == 1; }));
        return writing;
    }

    uint32_t device_id = 0;
    uint32_t other_device_id = 0;
    uint32_t channel_id = 0;
};

bool waiting(std::future<Written>& writing)
{
    return writing.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
}

TEST_F(WriteWaits, ReadsAndCallsOnOtherDevicesRunWhileAWriteWaitsForItsReports)
{
    auto writing = start_waiting_write();

    PASSTHRU_MSG message{};
    uint32_t count = 1;
    const auto start = Clock::now();
    const int32_t read = pass_thru_read_msgs(channel_id, &message, &count, 50);
    const auto took = Clock::now() - start;
    EXPECT_TRUE(read == ERR_BUFFER_EMPTY || read == STATUS_NOERROR) << read << " " << last_error();
    EXPECT_LT(took, std::chrono::milliseconds(1000));

    char firmware[80], dll[80], api[80];
    EXPECT_EQ(pass_thru_read_version(other_device_id, firmware, dll, api), STATUS_NOERROR) << last_error();
    EXPECT_TRUE(waiting(writing)) << "the calls waited for the write";

    EXPECT_EQ(pass_thru_disconnect(channel_id), STATUS_NOERROR) << last_error();
    ASSERT_EQ(writing.wait_for(bound), std::future_status::ready);
}

TEST_F(WriteWaits, ACallThatSendsToTheSameDeviceWaitsForTheWriteWithoutHoldingOthersUp)
{
    auto writing = start_waiting_write();
    auto same_device = std::async(std::launch::async, [this] {
        char firmware[80], dll[80], api[80];
        const int32_t code = pass_thru_read_version(device_id, firmware, dll, api);
        return code == STATUS_NOERROR ? std::string(firmware) : last_error();
    });
    EXPECT_EQ(same_device.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);

    char firmware[80], dll[80], api[80];
    EXPECT_EQ(pass_thru_read_version(other_device_id, firmware, dll, api), STATUS_NOERROR) << last_error();
    EXPECT_TRUE(waiting(writing));

    // Another channel's disconnect waits too; this channel's ends the write, then the call runs.
    EXPECT_EQ(pass_thru_disconnect(channel_id), STATUS_NOERROR) << last_error();
    ASSERT_EQ(same_device.wait_for(bound), std::future_status::ready);
    EXPECT_EQ(same_device.get().rfind("Velkordrive QZ7 FW:", 0), 0u);
    ASSERT_EQ(writing.wait_for(bound), std::future_status::ready);
}

TEST_F(WriteWaits, ARemovalOfTheWritingChannelEndsTheWaitAndTheWriteSaysSo)
{
    // The disconnect first: the device stays for the close.
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "close" : "disconnect");
        auto writing = start_waiting_write();
        const auto start = Clock::now();
        EXPECT_EQ(close ? pass_thru_close(device_id) : pass_thru_disconnect(channel_id), STATUS_NOERROR)
            << last_error();
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(flow_control_wait_ms / 2));
        ASSERT_EQ(writing.wait_for(bound), std::future_status::ready);
        const Written written = writing.get();
        EXPECT_EQ(written.code, ERR_INVALID_CHANNEL_ID);
        EXPECT_EQ(written.text, "ChannelID " + std::to_string(channel_id) + " is invalid");
        EXPECT_EQ(written.count, 0u);
        EXPECT_EQ(find_channel(channel_id), nullptr);
        EXPECT_EQ(find_device(device_id) == nullptr, close);
        if (!close) {
            // The device goes on: its next call is answered.
            char firmware[80], dll[80], api[80];
            EXPECT_EQ(pass_thru_read_version(device_id, firmware, dll, api), STATUS_NOERROR) << last_error();
            connect_iso();
        }
    }
    EXPECT_FALSE(devices[0].model().device_open());
}

} // namespace
} // namespace api_test
