// Exports called from several threads at once: the process-wide lock, the receive wait that lets it
// go, removals that wake such a wait and wait for it, the incoming-message callback's calls, nested
// calls, and a host whose threads open, close and read all at the same time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <random>
#include <set>
#include <thread>

#include "passthru/api/export_frame.h"
#include "passthru/device/device.h"
#include "sim/device_frames.h"
#include "support/recording_channel.h"
#include "api_on_sim.h"

namespace {

using api_test::last_error;
using device_test::bound;
using device_test::eventually;

using vz::test::serial_1;
constexpr cValdraAddress can_address{1, 5};

// What must not happen within this time is taken as not happening.
constexpr auto not_within = std::chrono::milliseconds(50);

// PassThruReadMsgs' use of the receive wait, as an export of the test.
struct Read {
    int32_t code = -1;
    uint32_t count = 0;
    bool closed = false;
};

Read read_waiting(uint32_t channel_id, PASSTHRU_MSG* messages, uint32_t wanted, uint32_t timeout,
                  const std::function<void()>& after_wait = {})
{
    static const cExportSpec spec{.name = L"TestRead", .callable_in_callback = true};
    Read read;
    read.code = run_export(spec, [] {}, [&]() -> uint32_t {
        cPassThruChannel* channel = checked_channel(channel_id);
        cReceiveWait wait(channel, timeout);
        read.count = channel->messageBuf.data_obtain(messages, wanted, timeout);
        wait.end();
        read.closed = wait.channel_closed();
        // The channel is still there, whatever the removal does meanwhile.
        EXPECT_EQ(channel->channel_id, channel_id);
        if (after_wait)
            after_wait();
        return STATUS_NOERROR;
    });
    return read;
}

PASSTHRU_MSG message_of(uint8_t first)
{
    PASSTHRU_MSG message{};
    message.ProtocolID = CAN;
    message.DataSize = 4;
    message.Data[0] = first;
    return message;
}

class Concurrency : public api_test::ApiOnSim {
protected:
    // Opens the one device and gives it a channel at the CAN address; the device's id.
    uint32_t open_with_channel(vz::test::SimDevices::Unit*& unit)
    {
        unit = &devices.plug(serial_1);
        uint32_t device_id = 0;
        EXPECT_EQ(pass_thru_open(nullptr, &device_id), STATUS_NOERROR) << last_error();
        cPassThruDevice* device = find_device(device_id);
        channel_id = allocate_id(globals().channels);
        channel = new device_test::RecordingChannel(device, channel_id, CAN, can_address);
        globals().channels[channel_id] = channel;
        channel->register_address();
        return device_id;
    }

    // The device sends one message to the channel; its handler pushes it into the receive queue.
    void deliver_one()
    {
        channel->on_inbound = [this] { channel->messageBuf.msg_push(message_of(0x11)); };
        const uint8_t data[4] = {0x11, 0, 0, 0};
        ASSERT_TRUE(devices[0].device->send_frame(vz::sim::inbound_data_frame(can_address, 0, 1, data, 4)));
    }

    uint32_t channel_id = 0;
    device_test::RecordingChannel* channel = nullptr;
};

TEST_F(Concurrency, AReadWaitingOnItsQueueLetsOtherCallsRun)
{
    vz::test::SimDevices::Unit* unit = nullptr;
    const uint32_t device_id = open_with_channel(unit);
    std::vector<PASSTHRU_MSG> messages(2);
    auto reading = std::async(std::launch::async, [&] { return read_waiting(channel_id, messages.data(), 1, 5000); });
    ASSERT_TRUE(eventually([&] { return channel->messageBuf.waiting_count() == 1; }));

    char firmware[80], dll[80], api[80];
    // A call that runs device transactions of its own while the read waits.
    EXPECT_EQ(pass_thru_read_version(device_id, firmware, dll, api), STATUS_NOERROR) << last_error();
    EXPECT_EQ(std::string(firmware).rfind("Velkordrive QZ7 FW:", 0), 0u) << firmware;

    deliver_one();
    ASSERT_EQ(reading.wait_for(bound), std::future_status::ready);
    const Read read = reading.get();
    EXPECT_EQ(read.code, STATUS_NOERROR);
    EXPECT_EQ(read.count, 1u);
    EXPECT_FALSE(read.closed);
    EXPECT_EQ(messages[0].Data[0], 0x11);
}

TEST_F(Concurrency, RemovalWakesTheWaitingReadAndWaitsUntilItHasLeft)
{
    vz::test::SimDevices::Unit* unit = nullptr;
    open_with_channel(unit);
    const int destroyed = device_test::RecordingChannel::destroyed;
    std::promise<void> woken;
    std::promise<void> leave;
    auto left = leave.get_future().share();
    std::vector<PASSTHRU_MSG> messages(1);
    auto reading = std::async(std::launch::async, [&] {
        return read_waiting(channel_id, messages.data(), 1, 60000, [&] {
            woken.set_value();
            left.wait();
        });
    });
    ASSERT_TRUE(eventually([&] { return channel->messageBuf.waiting_count() == 1; }));

    auto removing = std::async(std::launch::async, [&] { remove_channel(channel_id); });
    ASSERT_EQ(woken.get_future().wait_for(bound), std::future_status::ready);
    EXPECT_EQ(removing.wait_for(not_within), std::future_status::timeout);
    EXPECT_EQ(device_test::RecordingChannel::destroyed, destroyed);
    leave.set_value();

    ASSERT_EQ(removing.wait_for(bound), std::future_status::ready);
    const Read read = reading.get();
    EXPECT_EQ(read.code, STATUS_NOERROR);
    EXPECT_EQ(read.count, 0u);
    EXPECT_TRUE(read.closed);
    EXPECT_EQ(device_test::RecordingChannel::destroyed, destroyed + 1);
    EXPECT_EQ(find_channel(channel_id), nullptr);
}

TEST_F(Concurrency, CloseEndsTheWaitingReadWithTheDisconnectError)
{
    vz::test::SimDevices::Unit* unit = nullptr;
    const uint32_t device_id = open_with_channel(unit);
    const int destroyed = device_test::RecordingChannel::destroyed;
    std::vector<PASSTHRU_MSG> messages(1);
    auto reading = std::async(std::launch::async, [&] { return read_waiting(channel_id, messages.data(), 1, 60000); });
    ASSERT_TRUE(eventually([&] { return channel->messageBuf.waiting_count() == 1; }));

    EXPECT_EQ(pass_thru_close(device_id), STATUS_NOERROR);
    ASSERT_EQ(reading.wait_for(bound), std::future_status::ready);
    EXPECT_EQ(reading.get().code, ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(device_test::RecordingChannel::destroyed, destroyed + 1);
    EXPECT_EQ(find_device(device_id), nullptr);
    EXPECT_FALSE(unit->model().device_open());
}

// What the incoming-message callback saw of the exports it called.
struct CallbackCalls {
    uint32_t device_id = 0;
    uint32_t channel_id = 0;
    std::promise<void> done;
    Read own_read;
    Read timed_read;
    int32_t other_read = -1;
    std::string other_read_text;
    int32_t version = -1;
    std::string version_text;
    int32_t close = -1;
    int32_t open = -1;
    std::string open_text;
};

std::string text_in_callback()
{
    char buffer[80] = {};
    pass_thru_get_last_error(buffer);
    return buffer;
}

void calls_in_callback(void* user_data)
{
    auto& calls = *static_cast<CallbackCalls*>(user_data);
    PASSTHRU_MSG messages[2] = {};
    calls.own_read = read_waiting(calls.channel_id, messages, 2, 0);
    calls.timed_read = read_waiting(calls.channel_id, messages, 2, 10);
    uint32_t wanted = 1;
    calls.other_read = pass_thru_read_msgs(calls.channel_id + 1000, messages, &wanted, 0);
    calls.other_read_text = text_in_callback();
    char firmware[80], dll[80], api[80];
    calls.version = pass_thru_read_version(calls.device_id, firmware, dll, api);
    calls.version_text = text_in_callback();
    calls.close = pass_thru_close(calls.device_id);
    uint32_t opened = 0;
    calls.open = pass_thru_open(nullptr, &opened);
    calls.open_text = text_in_callback();
    calls.done.set_value();
}

TEST_F(Concurrency, TheCallbackReadsItsOwnChannelAndIsRefusedEverythingElseWhileTheLockIsTaken)
{
    vz::test::SimDevices::Unit* unit = nullptr;
    CallbackCalls calls;
    calls.device_id = open_with_channel(unit);
    calls.channel_id = channel_id;
    channel->set_incoming_callback(calls_in_callback, &calls);
    const std::string process_text = last_error();

    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> locked;
    // Another API thread inside an export, as a caller waiting for this device's reader would be.
    std::thread holder([&] {
        const cExportLock lock;
        locked.set_value();
        released.wait();
    });
    locked.get_future().wait();
    deliver_one();
    const auto finished = calls.done.get_future().wait_for(bound);
    release.set_value();
    holder.join();
    ASSERT_EQ(finished, std::future_status::ready) << "a call from the callback waited for the lock";

    EXPECT_EQ(calls.own_read.code, STATUS_NOERROR);
    EXPECT_EQ(calls.own_read.count, 1u);
    EXPECT_EQ(calls.timed_read.code, ERR_FAILED);
    EXPECT_EQ(calls.other_read, ERR_FAILED);
    EXPECT_EQ(calls.other_read_text, "ChannelID " + std::to_string(channel_id + 1000) +
                                         " is not the channel of this incoming-message callback");
    EXPECT_EQ(calls.version, ERR_FAILED);
    EXPECT_EQ(calls.version_text, "PassThruReadVersion() is not allowed in the incoming-message callback");
    EXPECT_EQ(calls.close, ERR_FAILED);
    EXPECT_EQ(calls.open, ERR_FAILED);
    EXPECT_EQ(calls.open_text, "PassThruOpen() is not allowed in the incoming-message callback");

    // Nothing of this reached the process's text or the device.
    EXPECT_EQ(last_error(), process_text);
    EXPECT_NE(find_device(calls.device_id), nullptr);
    EXPECT_TRUE(unit->model().device_open());
}

TEST_F(Concurrency, ACallWithinACallOnOneThreadIsRefusedAtOnce)
{
    static const cExportSpec spec{.name = L"TestOuter"};
    int32_t inner = -1;
    std::string inner_text;
    const int32_t outer = run_export(spec, [] {}, [&]() -> uint32_t {
        char dll[80], api[80];
        inner = pass_thru_read_version(1, nullptr, dll, api);
        inner_text = last_error();
        return STATUS_NOERROR;
    });
    EXPECT_EQ(outer, STATUS_NOERROR);
    EXPECT_EQ(inner, ERR_FAILED);
    EXPECT_EQ(inner_text, "PassThruReadVersion() called inside another call of this library");
}

// A host whose threads open, close and read at once, on one device or on several; how long each part
// runs comes from VZ_STRESS_MS (a few seconds in CI; longer by hand).
class Host : public api_test::ApiOnSim {
protected:
    static std::chrono::milliseconds duration()
    {
        const char* ms = std::getenv("VZ_STRESS_MS");
        return std::chrono::milliseconds(ms ? std::atoi(ms) : 1000);
    }

    // 16 threads; thread i opens the device `names[i % names.size()]` (null: the only one).
    void run(const std::vector<const char*>& names)
    {
        const std::set<int32_t> expected = {STATUS_NOERROR, ERR_NOT_SUPPORTED, ERR_DEVICE_NOT_CONNECTED,
                                            ERR_DEVICE_IN_USE, ERR_INVALID_DEVICE_ID};
        std::atomic<uint32_t> recent{0};
        std::atomic<int> opens{0};
        std::atomic<bool> stop{false};
        std::mutex unexpected_lock;
        std::vector<std::string> unexpected;
        const auto note = [&](const char* call, int32_t code) {
            if (expected.count(code) != 0)
                return;
            char text[80] = {};
            pass_thru_get_last_error(text);
            std::lock_guard<std::mutex> hold(unexpected_lock);
            unexpected.push_back(std::string(call) + " " + std::to_string(code) + " '" + text + "'");
        };
        std::vector<std::thread> threads;
        for (int i = 0; i < 16; ++i) {
            threads.emplace_back([&, i] {
                std::minstd_rand random(static_cast<unsigned>(i) + 1);
                char firmware[80], dll[80], api[80], text[80];
                while (!stop.load()) {
                    uint32_t id = 0;
                    const int32_t opened = pass_thru_open(const_cast<char*>(names[i % names.size()]), &id);
                    note("open", opened);
                    if (opened == STATUS_NOERROR) {
                        ++opens;
                        recent.store(id);
                        note("version", pass_thru_read_version(id, firmware, dll, api));
                    }
                    pass_thru_get_last_error(text);
                    // Another thread's device, which may be closed meanwhile.
                    const uint32_t other = recent.load();
                    note("version of another", pass_thru_read_version(other, firmware, dll, api));
                    if (random() % 4 == 0)
                        note("close of another", pass_thru_close(other));
                    if (opened == STATUS_NOERROR)
                        note("close", pass_thru_close(id));
                }
            });
        }
        std::this_thread::sleep_for(duration());
        stop = true;
        for (auto& thread : threads)
            thread.join();

        EXPECT_TRUE(unexpected.empty()) << unexpected.size() << " unexpected, first: " << unexpected.front();
        EXPECT_GT(opens.load(), 0);
        EXPECT_TRUE(globals().devices.empty());
        for (size_t i = 0; i < devices.size(); ++i)
            EXPECT_FALSE(devices[i].model().device_open()) << i;
    }
};

TEST_F(Host, SixteenThreadsOnOneDevice)
{
    devices.plug(serial_1);
    run({nullptr});
}

TEST_F(Host, SixteenThreadsOnFourDevices)
{
    devices.plug("QZ7SIM0001111111");
    devices.plug("QZ7SIM0002222222");
    devices.plug("QZ7SIM0003333333");
    devices.plug("QZ7SIM0004444444");
    run({"Velkordrive QZ7-111111", "Velkordrive QZ7-222222", "Velkordrive QZ7-333333", "Velkordrive QZ7-444444"});
}

TEST_F(Host, ReadsWaitWhileOtherThreadsAddAndRemoveTheirChannels)
{
    devices.plug(serial_1);
    uint32_t device_id = 0;
    ASSERT_EQ(pass_thru_open(nullptr, &device_id), STATUS_NOERROR) << last_error();
    cPassThruDevice* device = find_device(device_id);
    std::atomic<uint32_t> slots[4] = {};
    std::atomic<bool> stop_adding{false};
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> adders;
    for (int i = 0; i < 8; ++i) {
        // As PassThruConnect and PassThruDisconnect would, under the export lock. The last channel of
        // each stays, so that the close finds reads waiting on its channels.
        adders.emplace_back([&, i] {
            for (;;) {
                uint32_t channel_id = 0;
                {
                    const cExportLock lock;
                    if (find_device(device_id) == nullptr)
                        return;
                    channel_id = allocate_id(globals().channels);
                    globals().channels[channel_id] = new device_test::RecordingChannel(device, channel_id, CAN_PS);
                }
                slots[i % 4].store(channel_id);
                if (stop_adding.load())
                    return;
                remove_channel(channel_id);
            }
        });
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            PASSTHRU_MSG message;
            while (!stop.load()) {
                const Read read = read_waiting(slots[i % 4].load(), &message, 1, 2);
                ++reads;
                // The channel was removed before the read found it, or its device broke while it waited.
                if (read.code != STATUS_NOERROR && read.code != ERR_INVALID_CHANNEL_ID &&
                    read.code != ERR_DEVICE_NOT_CONNECTED)
                    ++unexpected;
            }
        });
    }
    std::this_thread::sleep_for(duration());
    // Sixteen threads in a tight loop on one unfair lock could keep the close from it for long on a
    // loaded machine: the adders end first.
    stop_adding = true;
    for (auto& thread : adders)
        thread.join();
    // The device goes while reads still wait on its channels.
    EXPECT_EQ(pass_thru_close(device_id), STATUS_NOERROR) << last_error();
    stop = true;
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_TRUE(globals().channels.empty());
    EXPECT_TRUE(globals().devices.empty());
}

} // namespace
