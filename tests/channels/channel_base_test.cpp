// The channel base: address and registration, opening and closing device channels, switching pins
// with rollback, removal while the reader thread dispatches, and the global maps' removals.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "passthru/api/export_frame.h"
#include "passthru/api/export_lock.h"
#include "passthru/api/globals.h"
#include "passthru/common/errors.h"
#include "passthru/device/dispatcher.h"
#include "support/caught_error.h"
#include "support/device_on_sim.h"
#include "support/recording_channel.h"
#include "sim/device_frames.h"
#include "support/channel_addresses.h"
#include "support/counting_callback.h"

using namespace device_test;
using vz::sim::ScriptedReply;
using vz::test::Caught;
using vz::test::caught;

namespace {

using vz::test::kline_address;
using vz::test::can_address;

// Builds a scripted simulator reply that carries a firmware status and optional text; a
// default-constructed ScriptedReply, as used in some cases, stands for plain acceptance.
ScriptedReply with_status(int32_t status, std::string text = {})
{
    ScriptedReply reply;
    reply.status = status;
    reply.text = std::move(text);
    return reply;
}

// Reduces captured request frames to their command codes, so a test can compare the whole sequence
// of requests in one assertion.
std::vector<uint16_t> commands_of(const std::vector<Frame>& frames)
{
    std::vector<uint16_t> commands;
    for (const Frame& f : frames)
        commands.push_back(command_of(f));
    return commands;
}

// Each test starts with the simulated device already open and the requests of that opening
// drained, so take_requests() in a test sees only what the test itself caused.
class ChannelBase : public DeviceOnSim {
public:
    void SetUp() override
    {
        DeviceOnSim::SetUp();
        model().set_device_open(true);
        take_requests();
    }
};

TEST_F(ChannelBase, PinSelectableChannelStartsWithoutAddressOrPins)
{
    // A pin-selectable protocol built without an address has no device channel yet, but its
    // buffers are sized at construction: 16 MiB for received messages and 512 KiB for loopback.
    RecordingChannel channel{device.get(), 3, ISO9141_PS};
    EXPECT_FALSE(channel.has_address());
    EXPECT_TRUE(channel.address_equals(no_device_channel_address));
    EXPECT_TRUE(channel.pins.none());
    EXPECT_TRUE(channel.protocol_equals(ISO9141_PS));
    EXPECT_FALSE(channel.protocol_equals(ISO9141));
    EXPECT_EQ(channel.protocol_id(), static_cast<uint32_t>(ISO9141_PS));
    EXPECT_EQ(channel.messageBuf.capacity(), 16u * 1024 * 1024);
    EXPECT_EQ(channel.loopbackBuf.capacity(), 512u * 1024);
    EXPECT_EQ(channel.rx_overflow.load() | channel.tx_queue_full.load() | channel.loopback.load(), 0);
    EXPECT_EQ(channel.incoming_callback().callback, nullptr);

    // Without a device channel nothing is closed, and that cannot fail.
    channel.close_device_channel();
    // The free function, given the placeholder address directly, sends no request either.
    send_close_channel(*device, no_device_channel_address);
    EXPECT_TRUE(take_requests().empty());

    try {
        // check_channel_pins throws while no pins are set, and its error carries the device and a
        // text naming the parameter to set first.
        check_channel_pins(&channel);
        FAIL() << "no error";
    } catch (const valdraErrorBase& e) {
        EXPECT_EQ(e.code, static_cast<uint32_t>(ERR_PIN_INVALID));
        EXPECT_EQ(e.device, device.get());
        EXPECT_EQ(narrow(e.frozen_text()), "Need to set J1962_PINS first");
    }
}

TEST_F(ChannelBase, RegistrationKeepsTheFirstAndErasesOnlyItsOwnEntry)
{
    RecordingChannel first{device.get(), 4, CAN, can_address};
    RecordingChannel second{device.get(), 5, CAN, can_address};
    // Both channels claim can_address, and registration keeps the first claim; the second
    // channel's unregister then leaves the first entry in place, and only the owner's own
    // unregister empties the slot.
    first.register_address();
    second.register_address();
    EXPECT_EQ(device->channels.lookup(can_address), &first);
    second.unregister_address();
    EXPECT_EQ(device->channels.lookup(can_address), &first);
    first.unregister_address();
    EXPECT_EQ(device->channels.lookup(can_address), nullptr);
}

TEST_F(ChannelBase, OpenWithPinsOpensTheDeviceChannelAndSwitchesThePins)
{
    RecordingChannel channel{device.get(), 6, ISO9141, kline_address, {7, 15}};
    // The 0x1000 and 10400 arguments travel in the open request as the words at offsets 12 and 16
    // of a 20-byte frame, and the pin switch follows as a separate request after the open.
    channel.open_with_pins(kline_address, 0x1000, 10400, channel.pins);
    const auto requests = take_requests();
    ASSERT_EQ(commands_of(requests), (std::vector<uint16_t>{wire::cOpenChannel, wire::cSetPin}));
    EXPECT_EQ(wire::get_u32(requests[0].data() + 12), 0x1000u);
    EXPECT_EQ(wire::get_u32(requests[0].data() + 16), 10400u);
    EXPECT_EQ(requests[0].size(), 20u);
    const auto opened = model().channel(kline_address);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->baud_rate, 10400u);
    // The simulated firmware records the pin pair per address, which is how the test confirms that
    // the cSetPin request carried 7 and 15.
    EXPECT_EQ(model().pins().at(kline_address), (vz::sim::PinPair{7, 15}));

    // Teardown runs in reverse order: pins_off sends cSetPin with 0 at offset 12, then the close
    // request, which is only the 12-byte header addressed to the channel.
    channel.pins_off(channel.pins);
    channel.close_device_channel();
    const auto closing = take_requests();
    ASSERT_EQ(commands_of(closing), (std::vector<uint16_t>{wire::cSetPin, wire::cCloseChannel}));
    EXPECT_EQ(wire::get_u32(closing[0].data() + 12), 0u);
    EXPECT_EQ(closing[1].size(), 12u);
    EXPECT_EQ(wire::cWireHeader::read(closing[1].data()).destination, kline_address);
    EXPECT_FALSE(model().channel(kline_address).has_value());
}

TEST_F(ChannelBase, RefusedPinsCloseTheDeviceChannelAgain)
{
    // Each case scripts a refused pin switch; the expected error depends on whether the rollback
    // close then succeeds, because a failed close reports its own error instead of the pin error.
    struct Case {
        const char* name;
        ScriptedReply close_reply;
        Caught expected;
    };
    const Case cases[] = {
        {"close succeeds: the pins' error", ScriptedReply{},
         {.code = ERR_PIN_INVALID, .text = "Pin 7:j1962_pin7, 15:j1962_pin15 in use by this device"}},
        {"close fails too: its error", with_status(2),
         {.code = ERR_FAILED, .text = "Firmware error 2:eInvalidChannelId 'Waiting for Disconnect response'"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingChannel channel{device.get(), 7, ISO9141, kline_address, {7, 15}};
        // The refused pin switch makes open_with_pins close the device channel it had just opened,
        // so three requests go out in every case.
        script().next(wire::cSetPin, with_status(517));
        script().next(wire::cCloseChannel, c.close_reply);
        const Caught error = caught([&] { channel.open_with_pins(kline_address, 0, 10400, channel.pins); });
        EXPECT_EQ(error.code, c.expected.code);
        EXPECT_EQ(error.text, c.expected.text);
        EXPECT_EQ(commands_of(take_requests()),
                  (std::vector<uint16_t>{wire::cOpenChannel, wire::cSetPin, wire::cCloseChannel}));
        // The simulated firmware's channel table is emptied so the next case can open
        // kline_address again from a clean state.
        model().update([](vz::sim::FirmwareState& s) { s.channels.clear(); });
    }
}

TEST_F(ChannelBase, FailedPinSetupLeavesTheChannelWithoutAddress)
{
    // Another channel holds the address when this one's pin setup fails.
    RecordingChannel holder{device.get(), 8, CAN, can_address};
    // holder owns can_address in the device's map before late tries to attach to the same address.
    holder.register_address();
    RecordingChannel late{device.get(), 9, CAN_PS};
    script().next(wire::cSetPin, with_status(518));
    // attach_device_channel opens, fails on the pins, closes again and surfaces the failure as
    // ERR_PIN_INVALID.
    EXPECT_EQ(caught([&] { late.attach_device_channel(can_address, {6, 14}); }).code,
              static_cast<uint32_t>(ERR_PIN_INVALID));
    EXPECT_EQ(commands_of(take_requests()),
              (std::vector<uint16_t>{wire::cOpenChannel, wire::cSetPin, wire::cCloseChannel}));
    // After the rollback, late keeps neither address nor pins, which is why its later close and
    // unregister leave the holder's entry alone.
    EXPECT_FALSE(late.has_address());
    EXPECT_TRUE(late.pins.none());

    // Its disconnect closes nothing and leaves the holder's registration alone.
    late.close_device_channel();
    late.unregister_address();
    EXPECT_TRUE(take_requests().empty());
    EXPECT_EQ(device->channels.lookup(can_address), &holder);
    holder.unregister_address();
}

TEST_F(ChannelBase, PinSetupRegistersTheChannel)
{
    RecordingChannel channel{device.get(), 10, CAN_PS};
    // A successful attach records the pins, sets the address and registers the channel, so the
    // channel is unregistered before it leaves scope; otherwise the map would keep a pointer to a
    // dead stack object.
    channel.attach_device_channel(can_address, {6, 14});
    EXPECT_TRUE(channel.has_address());
    EXPECT_EQ(channel.pins, (cPinPair{6, 14}));
    EXPECT_EQ(device->channels.lookup(can_address), &channel);
    EXPECT_EQ(commands_of(take_requests()), (std::vector<uint16_t>{wire::cOpenChannel, wire::cSetPin}));
    channel.unregister_address();
}

TEST_F(ChannelBase, RemovalWaitsForTheDispatchRunningOnIt)
{
    RecordingChannel channel{device.get(), 11, CAN, can_address};
    channel.register_address();
    // entered signals that dispatch has reached the handler. release, shared so the handler can
    // wait on it, keeps the handler running until the main thread has seen the removal take
    // effect.
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> removed{false};
    std::atomic<bool> removed_while_handling{false};
    // on_inbound runs on the reader thread inside dispatch_inbound_frame; it records whether
    // unregister_address had already returned while the handler was still running.
    channel.on_inbound = [&] {
        entered.set_value();
        // The removal has taken the channel out of the map but must not finish yet.
        EXPECT_TRUE(eventually([&] { return device->channels.lookup(can_address) == nullptr; }));
        removed_while_handling = removed.load();
        released.wait();
    };
    const Frame data = vz::sim::inbound_data_frame(can_address, 0, 1, nullptr, 0);
    // dispatch_inbound_frame finds the channel by the frame's address and calls into it on this
    // thread, which here plays the device's reader thread.
    std::thread reader([&] { dispatch_inbound_frame(data.data(), static_cast<uint32_t>(data.size()), *device); });
    entered.get_future().wait();
    // The remover starts only after the handler is entered, so its unregister_address overlaps a
    // dispatch in progress.
    std::thread remover([&] {
        channel.unregister_address();
        removed = true;
    });
    ASSERT_TRUE(eventually([&] { return device->channels.lookup(can_address) == nullptr; }));
    release.set_value();
    reader.join();
    remover.join();
    // removed_while_handling being false shows that unregister_address did not return until the
    // handler was released, so the remover cannot finish while a dispatch still uses the channel.
    EXPECT_FALSE(removed_while_handling.load());
    EXPECT_TRUE(removed.load());
}

using vz::test::count_call;

TEST_F(ChannelBase, CallbackRunsWhenAMessageEntersTheEmptyQueue)
{
    RecordingChannel channel{device.get(), 12, CAN, can_address};
    std::atomic<int> calls{0};
    // count_call increments the atomic passed as its context on each call.
    channel.set_incoming_callback(count_call, &calls);
    PASSTHRU_MSG message{};
    message.DataSize = 4;
    // The first push finds the queue empty and fires the callback; the second lands in a non-empty
    // queue and does not, so two pushes give one call.
    channel.messageBuf.msg_push(message);
    channel.messageBuf.msg_push(message);
    EXPECT_EQ(calls.load(), 1);
}

class GlobalMaps : public DeviceOnSim {
public:
    void TearDown() override
    {
        // Both global maps are emptied after each test, so entries pointing at objects this
        // fixture created never reach the next test.
        globals().channels.clear();
        globals().devices.clear();
        DeviceOnSim::TearDown();
    }
};

TEST_F(GlobalMaps, RemovingChannelsAndDevices)
{
    // Device 1 (the simulated one) with three channels, device 2 with one.
    cPassThruDevice* other = new cPassThruDevice(0, 2, L"OTHER");
    globals().devices[1] = device.get();
    globals().devices[2] = other;
    // RecordingChannel counts destructions in a static, so deletions are measured against the
    // count taken before the test.
    const int destroyed_before = RecordingChannel::destroyed;
    auto* a = new RecordingChannel(device.get(), 21, CAN, can_address);
    auto* b = new RecordingChannel(device.get(), 22, ISO9141, kline_address, {7, 15});
    auto* c = new RecordingChannel(device.get(), 23, CAN_PS);
    auto* d = new RecordingChannel(other, 24, CAN, can_address);
    // Each channel enters the global map under its id and registers on its device; d shares
    // can_address with a but lives on the other device, so both registrations hold.
    for (RecordingChannel* ch : {a, b, c, d}) {
        globals().channels[ch->channel_id] = ch;
        ch->register_address();
    }

    // Unknown ids are ignored by both removals, leaving all four channels in place.
    remove_channel(99);
    remove_device(98);
    EXPECT_EQ(globals().channels.size(), 4u);

    // Removing one channel erases its map entry, unregisters its address from its device and
    // deletes it.
    remove_channel(22);
    EXPECT_EQ(globals().channels.count(22), 0u);
    EXPECT_EQ(device->channels.lookup(kline_address), nullptr);
    EXPECT_EQ(RecordingChannel::destroyed, destroyed_before + 1);

    // remove_device(1) then deletes device 1's remaining channels a and c along with the device,
    // leaving only d, which belongs to device 2.
    device->state.connection_broken();
    remove_device(1);
    // release() ends the fixture pointer's ownership of the object that remove_device(1) has taken
    // out of the global map.
    device.release();
    EXPECT_EQ(globals().devices.count(1), 0u);
    EXPECT_EQ(globals().channels.size(), 1u);
    EXPECT_EQ(globals().channels.count(24), 1u);
    EXPECT_EQ(RecordingChannel::destroyed, destroyed_before + 3);
    // Removing sends nothing: the device is closed as a whole by its own command.
    EXPECT_TRUE(take_requests().empty());

    // Removing the second device takes its last channel, d, with it and empties both maps.
    remove_device(2);
    EXPECT_TRUE(globals().channels.empty());
    EXPECT_TRUE(globals().devices.empty());
    EXPECT_EQ(RecordingChannel::destroyed, destroyed_before + 4);
}

TEST_F(GlobalMaps, LibraryEndClosesWhatIsStillOpen)
{
    const int destroyed_before = RecordingChannel::destroyed;
    {
        // A local cPassThruGlobals is built so that its destructor, run at the closing brace, can
        // be seen to delete every channel and device it still holds.
        cPassThruGlobals library;
        auto* channel = new RecordingChannel(device.get(), 31, CAN, can_address);
        channel->register_address();
        // The map takes the device from the fixture, so only the library object's destruction ends
        // it.
        library.devices[1] = device.release();
        library.channels[31] = channel;
    }
    // The reader thread ended and the device let go of the simulated one.
    EXPECT_TRUE(sim.wait_connected(false, bound));
    EXPECT_EQ(RecordingChannel::destroyed, destroyed_before + 1);
    // Only the process's own object refuses the calls after its end.
    EXPECT_FALSE(library_ended());
}

} // namespace
