// PassThruSetIncomingMsgCallback: its checks, the callback on the reader thread when a message enters
// the empty receive queue, and what the application may rely on once the call returns.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "passthru/device/device.h"
#include "sim/device_frames.h"
#include "support/recording_channel.h"
#include "api_on_sim.h"

namespace {

using api_test::last_error;
using device_test::eventually;
using device_test::RecordingChannel;

using vz::test::serial_1;
// The address that add_channel registers pinned channels under and that send_message addresses its
// inbound frames to, so that the device's frames reach the test's channel.
constexpr cValdraAddress channel_address{1, 5};

// Records how often the callback ran and the thread of its latest call. The fields are atomic
// because the reader thread writes them while the test thread reads them.
struct Notices {
    std::atomic<int> calls{0};
    std::atomic<std::thread::id> thread{};

    // Registered together with a Notices as its user data. It keeps the calling thread's id before
    // it counts, so once a test sees the count rise, the thread id it reads is already the one
    // from that call.
    static void VZ_WINAPI count(void* user_data)
    {
        auto* self = static_cast<Notices*>(user_data);
        self->thread.store(std::this_thread::get_id());
        ++self->calls;
    }
};

// Two registrations whose callbacks each know the user data they were registered with.
struct Tagged {
    // Each callback adds one here whenever it receives a user data other than the address of its
    // own tag. Only the tags' addresses matter, not their values.
    static inline std::atomic<int> mismatches{0};
    static inline int tag_a = 0;
    static inline int tag_b = 0;
    static void VZ_WINAPI a(void* user_data) { mismatches += user_data != &tag_a; }
    static void VZ_WINAPI b(void* user_data) { mismatches += user_data != &tag_b; }
};

class IncomingCallback : public api_test::ApiOnSim {
protected:
    // Plugs serial_1 and opens it. A failed open ends the setup, so no test body runs without a
    // device and its cPassThruDevice.
    void SetUp() override
    {
        ApiOnSim::SetUp();
        unit = &devices.plug(serial_1);
        ASSERT_EQ(pass_thru_open(nullptr, &device_id), STATUS_NOERROR);
        device = find_device(device_id);
    }

    // A channel in the map, as PassThruConnect leaves one; without pins a pin-selectable one.
    RecordingChannel* add_channel(bool with_pins = true)
    {
        // Builds the channel directly and places it in the channel map under a fresh id, as
        // PassThruConnect would. A channel made without pins is built without an address, so only
        // a pinned one registers its address.
        const uint32_t id = allocate_id(globals().channels);
        auto* channel = with_pins ? new RecordingChannel(device, id, CAN, channel_address)
                                  : new RecordingChannel(device, id, CAN_PS);
        globals().channels[id] = channel;
        if (with_pins)
            channel->register_address();
        return channel;
    }

    // Each message the device sends to the channel goes into its receive queue on the reader thread.
    void queue_what_arrives(RecordingChannel* channel)
    {
        // Replaces the channel's inbound handling. Each frame records the reader thread, pushes a
        // four-byte CAN message into messageBuf and counts it in queued, and send_message waits on
        // that count.
        channel->on_inbound = [this, channel] {
            reader_thread.store(std::this_thread::get_id());
            PASSTHRU_MSG message{};
            message.ProtocolID = CAN;
            message.DataSize = 4;
            channel->messageBuf.msg_push(message);
            ++queued;
        };
    }
    void send_message()
    {
        const uint8_t data[] = {0, 0, 7, 0xE8};
        // The count is read before the frame is sent, so the wait below ends on this message's
        // push and not on an earlier one.
        const int before = queued.load();
        ASSERT_TRUE(unit->firmware->send_unsolicited(
            vz::sim::inbound_data_frame(channel_address, 0, 5, data, sizeof data)));
        ASSERT_TRUE(eventually([&] { return queued.load() > before; }));
    }

    vz::test::SimDevices::Unit* unit = nullptr;
    uint32_t device_id = 0;
    cPassThruDevice* device = nullptr;
    std::atomic<int> queued{0};
    std::atomic<std::thread::id> reader_thread{};
};

TEST_F(IncomingCallback, ChecksRefuseInOrderAndKeepTheEarlierCallback)
{
    Notices notices;
    RecordingChannel* pinless = add_channel(/*with_pins=*/false);
    // An unknown channel id is refused first. A pinless channel is refused for its pins next, and
    // that refusal leaves the channel without a callback.
    EXPECT_EQ(pass_thru_set_incoming_msg_callback(4242, Notices::count, &notices), ERR_INVALID_CHANNEL_ID);
    EXPECT_EQ(last_error(), "ChannelID 4242 is invalid");
    EXPECT_EQ(pass_thru_set_incoming_msg_callback(pinless->channel_id, Notices::count, &notices), ERR_PIN_INVALID);
    EXPECT_EQ(last_error(), "Need to set J1962_PINS first");
    EXPECT_EQ(pinless->incoming_callback().callback, nullptr);

    // Setting the pins directly lets the pinless channel pass the pin check, and the registration
    // then keeps the given user data.
    pinless->pins = {6, 14};
    EXPECT_EQ(pass_thru_set_incoming_msg_callback(pinless->channel_id, Notices::count, &notices), STATUS_NOERROR);
    EXPECT_EQ(last_error(), "No error in PassThruSetIncomingMsgCallback()");
    EXPECT_EQ(pinless->incoming_callback().user_data, &notices);

    // The device's state comes before the pins.
    pinless->pins = {};
    // With the pins cleared again and the connection broken, the refusal names the device and not
    // the pins. The callback registered before stays in place.
    device->state.connection_broken();
    EXPECT_EQ(pass_thru_set_incoming_msg_callback(pinless->channel_id, nullptr, nullptr), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(last_error(), "Device not connected or connection broken");
    EXPECT_EQ(pinless->incoming_callback().callback, &Notices::count);
}

TEST_F(IncomingCallback, CalledOnTheReaderThreadForAMessageIntoTheEmptyQueueOnly)
{
    RecordingChannel* channel = add_channel();
    queue_what_arrives(channel);
    Notices notices;
    ASSERT_EQ(pass_thru_set_incoming_msg_callback(channel->channel_id, Notices::count, &notices), STATUS_NOERROR);

    // The first message finds the queue empty and calls the callback. The second finds the first
    // still queued, so the count stays at 1.
    send_message();
    send_message();
    EXPECT_EQ(notices.calls.load(), 1) << "the second message found the queue holding the first";
    EXPECT_EQ(notices.thread.load(), reader_thread.load());
    EXPECT_NE(notices.thread.load(), std::this_thread::get_id());
    EXPECT_EQ(channel->messageBuf.held.load(), 2u) << "the messages stay for PassThruReadMsgs";

    // Emptying the queue lets the next push enter an empty queue again, which calls the callback a
    // second time.
    channel->messageBuf.clear();
    send_message();
    EXPECT_EQ(notices.calls.load(), 2);

    // Cleared: no more calls, though the queue was empty again.
    ASSERT_EQ(pass_thru_set_incoming_msg_callback(channel->channel_id, nullptr, nullptr), STATUS_NOERROR);
    channel->messageBuf.clear();
    send_message();
    EXPECT_EQ(notices.calls.load(), 2);
}

// Clearing the callback while a call is under way must block until that call has returned. The
// callback signals that it has entered, then waits for release. The wait is bounded so that a
// failing test still ends.
TEST_F(IncomingCallback, ReplacingReturnsOnlyOnceACallbackUnderWayHasEnded)
{
    RecordingChannel* channel = add_channel();
    queue_what_arrives(channel);
    struct Blocking {
        std::promise<void> entered;
        std::shared_future<void> release;
        std::atomic<bool> ended{false};
        static void VZ_WINAPI run(void* user_data)
        {
            auto* self = static_cast<Blocking*>(user_data);
            self->entered.set_value();
            self->release.wait_for(device_test::bound);
            self->ended.store(true);
        }
    };
    std::promise<void> release;
    // The user data is held in a unique_ptr so that the reset at the end frees it, as an
    // application would once the clearing call has returned.
    auto blocking = std::make_unique<Blocking>();
    blocking->release = release.get_future().share();
    std::future<void> entered = blocking->entered.get_future();
    ASSERT_EQ(pass_thru_set_incoming_msg_callback(channel->channel_id, Blocking::run, blocking.get()), STATUS_NOERROR);

    const uint8_t data[] = {0, 0, 7, 0xE8};
    ASSERT_TRUE(unit->firmware->send_unsolicited(vz::sim::inbound_data_frame(channel_address, 0, 5, data, sizeof data)));
    ASSERT_EQ(entered.wait_for(device_test::bound), std::future_status::ready);

    // The clearing call runs on its own thread because it blocks, and the test thread must stay
    // free to release the callback.
    std::future<int32_t> clearing = std::async(std::launch::async, [&] {
        return pass_thru_set_incoming_msg_callback(channel->channel_id, nullptr, nullptr);
    });
    // After 50 ms the clearing call is expected to still be waiting on the callback that is under
    // way.
    EXPECT_EQ(clearing.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release.set_value();
    EXPECT_EQ(clearing.get(), STATUS_NOERROR);
    // Once the call has returned the application may free what the callback used.
    EXPECT_TRUE(blocking->ended.load());
    blocking.reset();
}

// Races registrations against pushes into an empty queue. A callback read separately from its user
// data could be paired with the other registration's data, and the tags would count that as a
// mismatch.
TEST_F(IncomingCallback, ACallbackIsNeverCalledWithAnotherRegistrationsUserData)
{
    RecordingChannel* channel = add_channel();
    Tagged::mismatches = 0;
    std::atomic<bool> stop{false};
    // Standing in for the reader thread: a message into the empty queue, again and again.
    std::thread reader([&] {
        PASSTHRU_MSG message{};
        message.DataSize = 1;
        while (!stop.load()) {
            channel->messageBuf.msg_push(message);
            channel->messageBuf.clear();
        }
    });
    // The 20000 alternations between the two registrations give the race many chances to pair a
    // callback with the wrong user data.
    for (int i = 0; i < 20000; ++i) {
        channel->set_incoming_callback(Tagged::a, &Tagged::tag_a);
        channel->set_incoming_callback(Tagged::b, &Tagged::tag_b);
    }
    stop.store(true);
    reader.join();
    EXPECT_EQ(Tagged::mismatches.load(), 0);
}

} // namespace
