// The CAN road as a J2534 host drives it: the built library loaded with dlopen, the device served by
// velksim in a process of its own, the bus watched and driven through velksim's console. Also the
// sample host of examples/, run as a user runs it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/built_files.h"
#include "support/can_messages.h"
#include "support/held_callback.h"
#include "support/lost_messages.h"
#include "support/bus_console_client.h"
#include "support/loaded_library.h"
#include "support/program_process.h"
#include "support/velksim_host.h"
#include "velkqx32.h"
#include "support/wait_bound.h"

namespace {

using std::chrono::milliseconds;
using vz::test::BusConsoleClient;

PASSTHRU_MSG can_msg(uint32_t id, std::initializer_list<uint8_t> data = {})
{
    return vz::test::can_msg(CAN, id, data);
}

using vz::test::wait_bound;

class CanRoad : public vz::test::VelksimBusHost {};

TEST_F(CanRoad, AHostConnectsFiltersWritesReadsRunsAPeriodicAndDisconnects)
{

    uint32_t device_id = 0, channel_id = 0, filter_id = 0, msg_id = 0;
    ASSERT_EQ(open(nullptr, &device_id), STATUS_NOERROR) << error_text();
    ASSERT_EQ(connect(device_id, CAN, 0, 500000, &channel_id), STATUS_NOERROR) << error_text();
    PASSTHRU_MSG mask = can_msg(0xFFFFFFFF), pattern = can_msg(0x7E8);
    ASSERT_EQ(start_filter(channel_id, PASS_FILTER, &mask, &pattern, nullptr, &filter_id), STATUS_NOERROR)
        << error_text();

    // The request goes over the bus; a peer on the console answers it.
    PASSTHRU_MSG request = can_msg(0x7E0, {0x02, 0x01, 0x00});
    uint32_t count = 1;
    ASSERT_EQ(write(channel_id, &request, &count, 1000), STATUS_NOERROR) << error_text();
    EXPECT_EQ(console->wait_for("can6-14 7E0#", wait_bound), "can6-14 7E0#020100");
    // Frames of another identifier stay out.
    ASSERT_TRUE(console->write_line("can6-14 7E9#0102"));
    ASSERT_TRUE(console->write_line("can6-14 7e8#0441000102"));
    PASSTHRU_MSG answer{};
    count = 1;
    ASSERT_EQ(read(channel_id, &answer, &count, 3000), STATUS_NOERROR) << error_text();
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(answer.DataSize, 9u);
    EXPECT_EQ(answer.Data[3], 0xE8);
    EXPECT_EQ(answer.Data[4], 0x04);
    EXPECT_EQ(answer.Data[8], 0x02);
    count = 1;
    EXPECT_EQ(read(channel_id, &answer, &count, 0), ERR_BUFFER_EMPTY);

    // A periodic message runs on the bus until it is stopped.
    PASSTHRU_MSG tester_present = can_msg(0x7DF, {0x02, 0x3E, 0x80});
    ASSERT_EQ(start_periodic(channel_id, &tester_present, &msg_id, 10), STATUS_NOERROR) << error_text();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(console->wait_for("can6-14 7DF#", wait_bound), "can6-14 7DF#023E80");
    EXPECT_EQ(stop_periodic(channel_id, msg_id), STATUS_NOERROR) << error_text();

    EXPECT_EQ(disconnect(channel_id), STATUS_NOERROR) << error_text();
    EXPECT_EQ(disconnect(channel_id), ERR_INVALID_CHANNEL_ID);
    EXPECT_EQ(close(device_id), STATUS_NOERROR);
}

// The ioctls a host uses most: the battery voltage, the configuration read back as set, and a
// receive queue emptied.
TEST_F(CanRoad, AHostReadsTheBatteryConfiguresTheChannelAndClearsItsReceiveQueue)
{

    uint32_t device_id = 0, channel_id = 0;
    ASSERT_EQ(open(nullptr, &device_id), STATUS_NOERROR) << error_text();
    uint32_t battery_mv = 0;
    ASSERT_EQ(ioctl(device_id, READ_VBATT, nullptr, &battery_mv), STATUS_NOERROR) << error_text();
    EXPECT_GT(battery_mv, 0u);
    EXPECT_EQ(battery_mv % 100, 0u);

    ASSERT_EQ(connect(device_id, CAN, 0, 500000, &channel_id), STATUS_NOERROR) << error_text();
    SCONFIG set_items[] = {{LOOPBACK, 1}};
    SCONFIG_LIST set_list{.NumOfParams = 1, .ConfigPtr = set_items};
    ASSERT_EQ(ioctl(channel_id, SET_CONFIG, &set_list, nullptr), STATUS_NOERROR) << error_text();
    SCONFIG get_items[] = {{DATA_RATE, 0}, {LOOPBACK, 0}};
    SCONFIG_LIST get_list{.NumOfParams = 2, .ConfigPtr = get_items};
    ASSERT_EQ(ioctl(channel_id, GET_CONFIG, &get_list, nullptr), STATUS_NOERROR) << error_text();
    EXPECT_EQ(get_items[0].Value, 500000u);
    EXPECT_EQ(get_items[1].Value, 1u);

    // A write that returns has its loopback echo in the receive queue; the clear takes it away.
    PASSTHRU_MSG request = can_msg(0x7E0, {0x02, 0x01, 0x00});
    uint32_t count = 1;
    ASSERT_EQ(write(channel_id, &request, &count, 1000), STATUS_NOERROR) << error_text();
    ASSERT_EQ(ioctl(channel_id, CLEAR_RX_BUFFER, nullptr, nullptr), STATUS_NOERROR) << error_text();
    PASSTHRU_MSG echo{};
    count = 1;
    EXPECT_EQ(read(channel_id, &echo, &count, 0), ERR_BUFFER_EMPTY);
    // Without the clear the echo is there.
    count = 1;
    ASSERT_EQ(write(channel_id, &request, &count, 1000), STATUS_NOERROR) << error_text();
    count = 1;
    EXPECT_EQ(read(channel_id, &echo, &count, 0), STATUS_NOERROR) << error_text();
    EXPECT_EQ(close(device_id), STATUS_NOERROR);
}

// What a host's callback sees: how often it ran and on which thread.
struct CallbackRecord {
    std::atomic<int> calls{0};
    std::atomic<bool> on_caller_thread{false};
    std::thread::id caller = std::this_thread::get_id();
    static void VZ_WINAPI note(void* user_data)
    {
        auto* record = static_cast<CallbackRecord*>(user_data);
        if (std::this_thread::get_id() == record->caller)
            record->on_caller_thread = true;
        ++record->calls;
    }
};

TEST_F(CanRoad, TheCallbackRunsOnTheLibrarysThreadForAFrameIntoTheEmptyQueueAndNotAfterItIsCleared)
{
    ASSERT_NE(set_callback, nullptr);

    uint32_t device_id = 0, channel_id = 0, filter_id = 0;
    ASSERT_EQ(open(nullptr, &device_id), STATUS_NOERROR);
    ASSERT_EQ(connect(device_id, CAN, 0, 500000, &channel_id), STATUS_NOERROR);
    PASSTHRU_MSG mask = can_msg(0), pattern = can_msg(0);
    ASSERT_EQ(start_filter(channel_id, PASS_FILTER, &mask, &pattern, nullptr, &filter_id), STATUS_NOERROR);

    CallbackRecord record;
    ASSERT_EQ(set_callback(channel_id, &CallbackRecord::note, &record), STATUS_NOERROR);
    ASSERT_TRUE(console->write_line("can6-14 123#01"));
    const auto deadline = std::chrono::steady_clock::now() + wait_bound;
    while (record.calls.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(record.calls.load(), 1);
    EXPECT_FALSE(record.on_caller_thread.load());

    // Once the call that clears it has returned, no frame reaches the callback.
    ASSERT_EQ(set_callback(channel_id, nullptr, nullptr), STATUS_NOERROR);
    const int before = record.calls.load();
    ASSERT_TRUE(console->write_line("can6-14 124#02"));
    PASSTHRU_MSG got[2]{};
    uint32_t count = 2, total = 0;
    while (total < 2 && std::chrono::steady_clock::now() < deadline) {
        count = 2 - total;
        const int32_t status = read(channel_id, got + total, &count, 100);
        ASSERT_TRUE(status == STATUS_NOERROR || status == ERR_TIMEOUT || status == ERR_BUFFER_EMPTY) << status;
        total += count;
    }
    EXPECT_EQ(total, 2u);
    EXPECT_EQ(record.calls.load(), before);
    EXPECT_EQ(close(device_id), STATUS_NOERROR);
}

// A host whose callback holds its reader through a flood: the device drops what it cannot keep for
// it and tells it, so that a read ends in ERR_BUFFER_OVERFLOW, and the device stays the host's.
TEST_F(CanRoad, AHostHeldThroughAFloodIsToldItLostMessages)
{
    uint32_t device_id = 0, channel_id = 0, filter_id = 0;
    ASSERT_EQ(open(nullptr, &device_id), STATUS_NOERROR) << error_text();
    ASSERT_EQ(connect(device_id, CAN, 0, 500000, &channel_id), STATUS_NOERROR) << error_text();
    PASSTHRU_MSG mask = can_msg(0), pattern = can_msg(0);
    ASSERT_EQ(start_filter(channel_id, PASS_FILTER, &mask, &pattern, nullptr, &filter_id), STATUS_NOERROR);
    vz::test::HeldCallback held;
    ASSERT_EQ(set_callback(channel_id, &vz::test::HeldCallback::call, &held), STATUS_NOERROR);

    // More than the device keeps for a host; the last line shows that the device has had it all.
    constexpr size_t flood = 200000;
    BusConsoleClient flooder(bus_path);
    ASSERT_TRUE(flooder.wait_served(wait_bound));
    ASSERT_TRUE(flooder.write("repeat " + std::to_string(flood) +
                              " can6-14 123#0102030405060708\n"
                              "can6-14 7FF#01\n"));
    ASSERT_TRUE(held.wait_held(wait_bound));
    // A sanitizer build takes seconds for the flood.
    ASSERT_TRUE(console->wait_for("can6-14 7FF#01", 4 * wait_bound));
    held.release();

    const vz::test::LossReads reads = vz::test::read_until_loss_told(read, channel_id, wait_bound);
    EXPECT_EQ(reads.failure, 0) << error_text();
    EXPECT_TRUE(reads.told) << reads.messages << " messages read";
    EXPECT_LT(reads.messages, flood);
    uint32_t battery_mv = 0;
    EXPECT_EQ(ioctl(device_id, READ_VBATT, nullptr, &battery_mv), STATUS_NOERROR) << error_text();
    EXPECT_EQ(close(device_id), STATUS_NOERROR);
}

// The README's session: velksim's engine controller answers the CAN request and the VIN request.
class SampleHostRoad : public CanRoad {
protected:
    void SetUp() override
    {
        control_units = {"--ecu", "uds:can6-14"};
        CanRoad::SetUp();
    }
};

// The sample host, as the README's session runs it: found through the registry, answered by the unit.
TEST_F(SampleHostRoad, TheSampleHostRunsItsSession)
{
    const vz::test::ProgramEnd ended =
        vz::test::run_to_end(vz::built::can_session, {}, {.input = vz::test::Stream::inherited}, 4 * wait_bound);
    const std::string& printed = ended.printed;
    ASSERT_TRUE(ended.status.has_value()) << "the host did not end\n" << printed;
    EXPECT_EQ(ended.exit_code(), 0) << printed;
    for (const char* step : {"PassThruOpen: DeviceID", "PassThruConnect: CAN at 500000 bit/s",
                             "PassThruStartMsgFilter: pass 7E8", "PassThruWriteMsgs: sent: id 7E0",
                             "PassThruReadMsgs: received: id 7E8", "PassThruDisconnect: ChannelID",
                             "PassThruConnect: ISO15765 at 500000 bit/s", "flow control 7E8/7E0",
                             "VIN: 1VKDTSM00PA000017", "PassThruClose: DeviceID"})
        EXPECT_NE(printed.find(step), std::string::npos) << step << "\n" << printed;
}

} // namespace
