// A host with a reader thread that polls PassThruReadMsgs(Timeout 50) while its main thread writes
// segmented ISO 15765 requests with a Timeout, one of them to an address whose flow control never
// comes; and a host that ends while such threads are inside calls. The built library loaded with
// dlopen, the device and its diagnostic control unit served by velksim.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "support/built_files.h"
#include "support/bus_console_client.h"
#include "support/can_messages.h"
#include "support/headless_machine.h"
#include "support/program_process.h"
#include "support/velksim_host.h"
#include "velkqx32.h"
#include "support/wait_bound.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using vz::test::wait_bound;
constexpr uint32_t read_timeout_ms = 50;
// How late after its Timeout a read may end while the other thread writes. A read held up by a write's
// wait ends 600 ms late or more; a loaded machine delays a thread by a time slice or a few (a
// sanitizer's build more), not that long.
// clang names its sanitizers through __has_feature only.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VZ_SANITIZED_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(VZ_SANITIZED_BUILD)
constexpr auto read_lateness_bound = milliseconds(350);
#else
constexpr auto read_lateness_bound = milliseconds(250);
#endif
// How long the device waits for a flow control that never comes: well past the bound above.
constexpr uint32_t flow_control_wait_ms = 600;

PASSTHRU_MSG iso_msg(uint32_t id, std::vector<uint8_t> data = {})
{
    return vz::test::can_msg(ISO15765, id, data, ISO15765_FRAME_PAD);
}

// velksim's flags for its bus and the diagnostic control unit on it, in `machine`'s folder.
std::vector<std::string> unit_on_bus(const vz::test::HeadlessMachine& machine)
{
    return {"--bus", machine.root() + "/bus", "--ecu", "uds:can6-14"};
}

class ConcurrentHost : public vz::test::VelksimHost {
protected:
    void SetUp() override
    {
        VelksimHost::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(vz::test::appears(env->root() + "/bus"));
        ASSERT_EQ(open(nullptr, &device_id), STATUS_NOERROR) << error_text();
        ASSERT_EQ(connect(device_id, ISO15765, 0, 500000, &channel_id), STATUS_NOERROR) << error_text();
        flow_filter(0x7E8, 0x7E0);
        // No unit answers on 7E1.
        flow_filter(0x7E9, 0x7E1);
        SCONFIG wait{N_BS_MAX, flow_control_wait_ms};
        SCONFIG_LIST config{1, &wait};
        ASSERT_EQ(ioctl(channel_id, SET_CONFIG, &config, nullptr), STATUS_NOERROR) << error_text();
    }
    void TearDown() override
    {
        if (device_id != 0) {
            EXPECT_EQ(close(device_id), STATUS_NOERROR) << error_text();
        }
        VelksimHost::TearDown();
    }
    std::vector<std::string> more_arguments() override { return unit_on_bus(*env); }

    void flow_filter(uint32_t pattern_id, uint32_t flow_id)
    {
        PASSTHRU_MSG mask = iso_msg(0xFFFFFFFF), pattern = iso_msg(pattern_id), flow = iso_msg(flow_id);
        uint32_t id = 0;
        ASSERT_EQ(start_filter(channel_id, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &id), STATUS_NOERROR)
            << error_text();
    }

    uint32_t device_id = 0;
    uint32_t channel_id = 0;
};

// What the reader thread saw.
struct Reads {
    int count = 0;
    milliseconds latest_end{0};  // the most a read ended after its Timeout
    std::vector<std::string> foreign;  // texts after a failed read that are not the read's own
};

TEST_F(ConcurrentHost, ReadsEndInTimeAndEachThreadReadsItsOwnErrorTexts)
{
    std::atomic<bool> stop{false};
    Reads reads;
    std::thread reader([&] {
        while (!stop.load()) {
            PASSTHRU_MSG messages[4] = {};
            uint32_t count = 4;
            const auto start = Clock::now();
            const int32_t code = read(channel_id, messages, &count, read_timeout_ms);
            const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
            ++reads.count;
            reads.latest_end = std::max(reads.latest_end, took - milliseconds(read_timeout_ms));
            if (code == STATUS_NOERROR)
                continue;
            const std::string text = error_text();
            if (!(code == ERR_BUFFER_EMPTY && text == "Zero messages received") &&
                !(code == ERR_TIMEOUT && text.rfind("Only read ", 0) == 0))
                reads.foreign.push_back(std::to_string(code) + " '" + text + "'");
        }
    });

    std::vector<std::string> write_texts;
    for (int round = 0; round < 3; ++round) {
        // 22 F1 90 and 20 more bytes: segmented on the unit's flow control, then answered.
        std::vector<uint8_t> request{0x22, 0xF1, 0x90};
        request.resize(23, 0x55);
        PASSTHRU_MSG answered = iso_msg(0x7E0, request);
        uint32_t count = 1;
        EXPECT_EQ(write(channel_id, &answered, &count, 1000), STATUS_NOERROR) << error_text();
        write_texts.push_back(error_text());
        // Its first frame waits for a flow control that never comes.
        PASSTHRU_MSG unanswered = iso_msg(0x7E1, request);
        count = 1;
        EXPECT_NE(write(channel_id, &unanswered, &count, 1000), STATUS_NOERROR);
        write_texts.push_back(error_text());
    }
    stop = true;
    reader.join();

    EXPECT_GT(reads.count, 6);
    EXPECT_LE(reads.latest_end, read_lateness_bound);
    EXPECT_TRUE(reads.foreign.empty()) << reads.foreign.size() << " foreign, first: " << reads.foreign.front();
    for (size_t i = 0; i < write_texts.size(); ++i) {
        if (i % 2 == 0)
            EXPECT_EQ(write_texts[i], "No error in PassThruWriteMsgs()");
        else
            EXPECT_EQ(write_texts[i], "Only sent 0 of 1 messages");
    }
}

// The host of tests/fixtures/exit_host.cpp: it returns from main while a write waits and a reader
// polls. The library's end ends the write's wait, waits for both calls and refuses those after it.
TEST(HostExit, CallsUnderWayAtExitEndCleanlyAndLaterOnesAreRefused)
{
    const vz::test::HeadlessMachine machine(vz::built::library);
    const auto velksim = vz::test::serve_velksim(machine.device_dir(), {}, unit_on_bus(machine));
    ASSERT_TRUE(velksim->serving());
    ASSERT_TRUE(vz::test::appears(machine.root() + "/bus"));
    vz::test::BusConsoleClient console(machine.root() + "/bus");
    ASSERT_TRUE(console.connected());
    ASSERT_TRUE(console.wait_served(wait_bound));

    vz::test::ProgramProcess host(vz::built::exit_host, {vz::built::library});
    ASSERT_TRUE(host.started());

    // The write's first frame is on the bus: its call waits for the flow control.
    EXPECT_TRUE(console.wait_for("can6-14 7E1#10", wait_bound).has_value());
    EXPECT_TRUE(host.write_line(""));

    const std::string printed = host.read_all(std::chrono::seconds(20));
    const std::optional<int> status = host.wait_end(wait_bound);
    ASSERT_TRUE(status.has_value()) << "the host did not end";
    // Under the sanitizers a race or a fault found in the host is a failed exit too.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << printed;
    EXPECT_EQ(printed, "writer 2 'ChannelID 2 is invalid'\n"
                       "reader 7 'PassThruReadMsgs() called after the library's end at exit'\n");
}

} // namespace
