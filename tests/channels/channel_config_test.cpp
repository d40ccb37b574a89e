// The common configuration of a normal channel: the pin parameters (with their rollback), the
// maker-defined device values, the value checks' texts, the common message check and the dump.
#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <thread>

#include "engine_on_sim.h"
#include "passthru/device/device_commands.h"

using namespace channel_test;

namespace {

// Each test starts with the device's resources loaded and the requests that loading sent drained.
class ChannelConfig : public EngineOnSim {
public:
    void SetUp() override
    {
        EngineOnSim::SetUp();
        load_resources(*device);
        take_requests();
    }

    // Drains the captured requests and returns their command codes in order.
    std::vector<uint16_t> commands()
    {
        std::vector<uint16_t> out;
        for (const Frame& f : take_requests())
            out.push_back(command_of(f));
        return out;
    }

    // Wraps set_config so that a thrown error comes back as a Caught; code 0 means the call
    // returned normally.
    static Caught set(cPassThruChannel& channel, uint32_t parameter, uint32_t value)
    {
        return run([&] { channel.set_config(SCONFIG{.Parameter = parameter, .Value = value}); });
    }
    // Value is seeded with 0xDEAD so an unwritten result would show; the failing reads in
    // PinParametersReadBack expect 0, so get_config writes the value even when it throws.
    static Caught get(cPassThruChannel& channel, uint32_t parameter, uint32_t& value)
    {
        SCONFIG config{.Parameter = parameter, .Value = 0xDEAD};
        const Caught caught = run([&] { channel.get_config(config); });
        value = config.Value;
        return caught;
    }
};

TEST_F(ChannelConfig, J1962PinsGiveThePinSelectableChannelItsDeviceChannel)
{
    PlainChannel channel{device.get(), 50, CAN_PS};
    LogCapture log;
    // 0x060E names pin 6 in its high byte and pin 14 in its low byte, the pair the channel ends up
    // with; the cSetPin request carries 1 at offset 12 to switch them on.
    EXPECT_EQ(set(channel, J1962_PINS, 0x060E).code, 0u);
    const auto requests = take_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(command_of(requests[0]), wire::cOpenChannel);
    EXPECT_EQ(command_of(requests[1]), wire::cSetPin);
    EXPECT_EQ(wire::get_u32(requests[1].data() + 12), 1u);
    EXPECT_TRUE(channel.has_address());
    EXPECT_EQ(channel.pins, (cPinPair{6, 14}));
    EXPECT_EQ(device->channels.lookup(channel.address), &channel);
    // The log line shows the parameter value in lowercase hex and the rate the device channel was
    // opened at.
    EXPECT_TRUE(log.contains("   Connecting J1962_PINS 0x60e at 500000"));

    uint32_t value = 0;
    EXPECT_EQ(get(channel, J1962_PINS, value).code, 0u);
    EXPECT_EQ(value, 0x060Eu);
    // J1939_PINS reads back a value of its own for pins 6 and 14, not the J1962 encoding.
    EXPECT_EQ(get(channel, J1939_PINS, value).code, 0u);
    EXPECT_EQ(value, 0x0304u);

    // A second pin configuration is refused before the device hears of it.
    const Caught again = set(channel, J1962_PINS, 0x030B);
    EXPECT_EQ(again.code, static_cast<uint32_t>(ERR_CHANNEL_IN_USE));
    EXPECT_EQ(again.text, "Channel is already assigned to pins");
    EXPECT_TRUE(take_requests().empty());

    // Another channel asking for the same pins.
    PlainChannel other{device.get(), 51, CAN_PS};
    // other finds pins 6 and 14 held by channel and is refused before any request, so the device
    // never hears of it.
    const Caught taken = set(other, J1962_PINS, 0x060E);
    EXPECT_EQ(taken.code, static_cast<uint32_t>(ERR_PIN_IN_USE));
    EXPECT_EQ(taken.text, "Another channel is already using these pins");
    EXPECT_TRUE(take_requests().empty());
    // Only channel was registered, so only it is unregistered before both leave scope.
    channel.unregister_address();
}

// A pin the device drives with the programming voltage or holds to ground is taken, as pin A or B.
TEST_F(ChannelConfig, PinsOfTheProgrammingVoltageOrTheGroundAreInUse)
{
    struct Case {
        uint32_t voltage_pin;
        uint32_t ground_pin;
        uint32_t pins;
    };
    // Each case puts the reserved pin on one side. 0x0100 has ground pin 1 as pin A, 0x0C0D has
    // voltage pin 12 as A, and 0x070F has ground pin 15 as B. With voltage pin 13, 0x0C0D has it
    // as B.
    const Case cases[] = {{0, 1, 0x0100}, {12, 0, 0x0C0D}, {0, 15, 0x070F}, {13, 0, 0x0C0D}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pins);
        device->voltage_pin = c.voltage_pin;
        device->ground_pin = c.ground_pin;
        // The same id 52 is reused each round because the refusal registers nothing.
        PlainChannel channel{device.get(), 52, ISO9141_PS};
        const Caught taken = set(channel, J1962_PINS, c.pins);
        EXPECT_EQ(taken.code, static_cast<uint32_t>(ERR_PIN_IN_USE));
        EXPECT_EQ(taken.text, "Another channel is already using these pins");
        EXPECT_TRUE(take_requests().empty());
    }
    // The device's voltage and ground pins are reset so later tests see no reserved pins.
    device->voltage_pin = 0;
    device->ground_pin = 0;
}

TEST_F(ChannelConfig, RefusalsBeforeTheDevice)
{
    struct Case {
        const char* name;
        uint32_t protocol;
        uint32_t parameter;
        uint32_t value;
        uint32_t code;
        std::string text;
    };
    // The texts print the refused value in decimal: 0x0305 is 773, 0x0103 is 259 and 0x12345 is
    // 74565. Only the start of each text is compared.
    const Case cases[] = {
        {"a parameter no class knows", CAN_PS, LOOPBACK, 1, ERR_NOT_SUPPORTED, "Invalid parameter 3:LOOPBACK"},
        {"J1939 pins outside the table", CAN_PS, J1939_PINS, 0x0305, ERR_NOT_SUPPORTED,
         "J1939_PINS pins not supported 773"},
        {"J1708 pins other than 1 and 2", CAN_PS, J1708_PINS, 0x0103, ERR_NOT_SUPPORTED,
         "J1708_PINS pins not supported 259"},
        {"a protocol without hardware", 0x12345, J1962_PINS, 0x060E, ERR_NOT_SUPPORTED,
         "Unknown or unsupported protocol 74565:"},
        {"no resource on those pins", CAN_PS, J1962_PINS, 0x0102, ERR_NOT_SUPPORTED,
         "No resource available to satisfy this request"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlainChannel channel{device.get(), 52, c.protocol};
        const Caught caught = set(channel, c.parameter, c.value);
        EXPECT_EQ(caught.code, c.code);
        // rfind at position 0 checks that the error text begins with the expected text.
        EXPECT_EQ(caught.text.rfind(c.text, 0), 0u) << caught.text;
        EXPECT_TRUE(take_requests().empty());
        EXPECT_TRUE(channel.pins.none());
    }
}

TEST_F(ChannelConfig, ARefusedPinSwitchClosesTheDeviceChannelAgain)
{
    PlainChannel channel{device.get(), 53, CAN_PS};
    // The refused switch has to undo the open, so the sequence ends with a close.
    script().next(wire::cSetPin, with_status(517));
    EXPECT_EQ(set(channel, J1962_PINS, 0x060E).code, static_cast<uint32_t>(ERR_PIN_INVALID));
    EXPECT_EQ(commands(), (std::vector<uint16_t>{wire::cOpenChannel, wire::cSetPin, wire::cCloseChannel}));
    EXPECT_TRUE(channel.pins.none());
    // The failed attempt keeps no address, so its disconnect cannot close another channel's.
    EXPECT_FALSE(channel.has_address());
    // It may try again.
    EXPECT_EQ(set(channel, J1962_PINS, 0x060E).code, 0u);
    // The retry succeeded and registered the channel, so it is unregistered here.
    channel.unregister_address();
}

TEST_F(ChannelConfig, PinParametersReadBack)
{
    struct Case {
        cPinPair pins;
        uint32_t parameter;
        uint32_t code;
        uint32_t value;
    };
    // Reading a pin parameter maps the stored pair per parameter. J1962 gives pin1 in the high
    // byte and pin2 in the low, so 27 and 28 read 0x1B1C. J1708 and J1939 fail with no pins set,
    // and pin 29 is refused for J1962.
    const Case cases[] = {
        {{0, 0}, J1962_PINS, 0, 0},
        {{0, 0}, J1708_PINS, ERR_FAILED, 0},
        {{0, 0}, J1939_PINS, ERR_FAILED, 0},
        {{3, 11}, J1939_PINS, 0, 0x0809},
        {{3, 0}, J1939_PINS, 0, 0x0800},
        {{11, 0}, J1939_PINS, 0, 0x0900},
        {{27, 28}, J1939_PINS, 0, 0x0607},
        {{27, 28}, J1708_PINS, 0, 0x0102},
        {{27, 28}, J1962_PINS, 0, 0x1B1C},
        {{29, 0}, J1962_PINS, ERR_FAILED, 0},
    };
    PlainChannel channel{device.get(), 54, CAN_PS};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pins.pin1 << "," << c.pins.pin2 << " " << c.parameter);
        // The pins are written straight into the field, bypassing set_config, so each case reads
        // back a pair of its choosing.
        channel.pins = c.pins;
        uint32_t value = 0;
        const Caught caught = get(channel, c.parameter, value);
        EXPECT_EQ(caught.code, c.code) << caught.text;
        EXPECT_EQ(value, c.value);
    }
    channel.pins = {};
    uint32_t value = 0;
    // With no pins, a J1708 read names the parameter in its text; an unknown parameter prints its
    // value in decimal, 0x9999 being 39321.
    EXPECT_EQ(get(channel, J1708_PINS, value).text, "Pin was not set using J1708_PINS");
    EXPECT_EQ(get(channel, 0x9999, value).text.rfind("Invalid parameter 39321:", 0), 0u);
}

TEST_F(ChannelConfig, DeviceValuesOfTheDeviceChannel)
{
    PlainChannel channel{device.get(), 55, ChannelOptions{}};
    // The device channel at can_address is opened directly so that set_value has a destination,
    // and its open request is drained.
    open_device_channel(*device, can_address, 0, 500000);
    take_requests();
    // Each set_value sends a 20-byte frame with the value's id at offset 12 and the value at
    // offset 16, as the first request shows.
    channel.set_value(43, 0x01020304);
    channel.set_value(42, 77);
    const auto requests = take_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].size(), 20u);
    EXPECT_EQ(wire::get_u32(requests[0].data() + 12), 43u);
    EXPECT_EQ(wire::get_u32(requests[0].data() + 16), 0x01020304u);
    uint32_t value = 0;
    // Parameters 0x1000D and 0x1000E read, through get_config, the device values stored under 43
    // and 42.
    EXPECT_EQ(get(channel, 0x1000D, value).code, 0u);
    EXPECT_EQ(value, 0x01020304u);
    EXPECT_EQ(get(channel, 0x1000E, value).code, 0u);
    EXPECT_EQ(value, 77u);
    EXPECT_EQ(channel.get_value(42), 77u);

    // An accepted reply that stops before the value is an error, not stale bytes.
    ScriptedReply cut = with_status(0);
    // The accepted reply is cut at 24 bytes, before the value, and get_config reports ERR_FAILED
    // with "too short" instead of returning whatever the buffer held.
    cut.length = 24;
    script().next(wire::cGetValue, cut);
    const Caught short_reply = get(channel, 0x1000D, value);
    EXPECT_EQ(short_reply.code, static_cast<uint32_t>(ERR_FAILED));
    EXPECT_NE(short_reply.text.find("too short"), std::string::npos) << short_reply.text;

    // A refused cSetValue surfaces as ERR_NOT_SUPPORTED, unlike the refused table commands
    // elsewhere, which give ERR_FAILED.
    script().next(wire::cSetValue, with_status(1, "no such value"));
    const Caught refused = run([&] { channel.set_value(99, 1); });
    EXPECT_EQ(refused.code, static_cast<uint32_t>(ERR_NOT_SUPPORTED));
}

TEST_F(ChannelConfig, RangeAndListTexts)
{
    // Both bounds are inclusive: 5 and 500000 pass, while 4 and 500001 fail.
    EXPECT_EQ(run([&] { check_config_range(device.get(), DATA_RATE, 5, 5, 500000); }).code, 0u);
    EXPECT_EQ(run([&] { check_config_range(device.get(), DATA_RATE, 500000, 5, 500000); }).code, 0u);
    const Caught low = run([&] { check_config_range(device.get(), DATA_RATE, 4, 5, 500000); });
    EXPECT_EQ(low.code, static_cast<uint32_t>(ERR_INVALID_IOCTL_VALUE));
    EXPECT_EQ(low.text, "1:DATA_RATE=4 invalid. Must be between 5 and 500000");
    EXPECT_EQ(run([&] { check_config_range(device.get(), DATA_RATE, 500001, 5, 500000); }).code,
              static_cast<uint32_t>(ERR_INVALID_IOCTL_VALUE));

    struct Case {
        std::vector<uint32_t> values;
        std::string tail;
    };
    // The list text joins values with commas and puts "and" before the last, with a comma even
    // between just two values; a single value stands alone.
    const Case cases[] = {
        {{7}, "Acceptable values: 7"},
        {{0, 1}, "Acceptable values: 0, and 1"},
        {{0, 1, 2}, "Acceptable values: 0, 1, and 2"},
    };
    for (const Case& c : cases) {
        // The last listed value is accepted, and 9, outside every list, is refused.
        EXPECT_EQ(run([&] { check_config_list(device.get(), LOOPBACK, c.values.back(), c.values); }).code, 0u);
        const Caught refused = run([&] { check_config_list(device.get(), LOOPBACK, 9, c.values); });
        EXPECT_EQ(refused.code, static_cast<uint32_t>(ERR_INVALID_IOCTL_VALUE));
        EXPECT_EQ(refused.text, "3:LOOPBACK=9 invalid. " + c.tail);
    }
}

TEST_F(ChannelConfig, MessageCheckTakesTheProtocolFirst)
{
    PlainChannel channel{device.get(), 56, ChannelOptions{}};
    const cMsgSpec spec{.min_size = 4, .max_size = 12, .protocol_id = CAN};
    // The message breaks both rules, wrong protocol and 13 bytes over a maximum of 12, yet the
    // error names the protocol, so that check runs first.
    const Caught both = run([&] { validate_pmsg(channel, spec, message_of(ISO15765, std::vector<uint8_t>(13))); });
    EXPECT_EQ(both.code, static_cast<uint32_t>(ERR_MSG_PROTOCOL_ID));
    EXPECT_EQ(both.text, "ProtocolID must equal 5:CAN (was 6:ISO15765)");
    const Caught size = run([&] { validate_pmsg(channel, spec, message_of(CAN, std::vector<uint8_t>(13))); });
    EXPECT_EQ(size.code, static_cast<uint32_t>(ERR_INVALID_MSG));
    EXPECT_EQ(size.text, "DataSize must be between 4 and 12 (was 13)");
    // Flags of 0xFFFF pass, so the checks of this spec look only at protocol and size.
    EXPECT_EQ(run([&] { validate_pmsg(channel, spec, message_of(CAN, std::vector<uint8_t>(4), 0xFFFF)); }).code, 0u);
}

TEST_F(ChannelConfig, DumpWritesTheChannelsStateAndNeverWaitsForItsLock)
{
    PlainChannel channel{device.get(), 57, ChannelOptions{}};
    const PASSTHRU_MSG filter = message_of(CAN, {0xFF, 0x0A, 0x00, 0x01});
    // The filter's addition is answered with handle 4, which the dump prints as hdev.
    script().next(wire::cTableAddEntry, table_reply(4));
    uint32_t id = 0;
    channel.start_msg_filter(filter, BLOCK_FILTER, filter, id);
    std::wostringstream out;
    channel.dump(out);
    const std::string text = narrow(out.str());
    // The head of the dump is compared exactly: the channel id and protocol, each filter list with
    // its count, the mask and pattern bytes, then the start of the message buffer section.
    const std::string expected_head = "  chan[57]: Protocol=5:CAN\n"
                                      "    1 block filters\n"
                                      "      Pass[" + std::to_string(id) + "] hdev=4\n"
                                      "      Mask   \\__ ff 0a 00 01\n"
                                      "      Pttn   \\__ ff 0a 00 01\n"
                                      "    0 pass filters\n"
                                      "    Message buf has:\n";
    EXPECT_EQ(text.rfind(expected_head, 0), 0u) << text;
    EXPECT_NE(text.find("      Loopback disabled\n    0 periodic messages\n"), std::string::npos) << text;
    // No loopback buffer section is written while loopback is disabled.
    EXPECT_EQ(text.find("Loopback buf has"), std::string::npos);

    // Another thread holds the channel's lock (as one may while a disconnect error is built).
    std::promise<void> held;
    std::promise<void> release;
    // The holder thread keeps channel_lock until release is set, so dump runs while the lock is
    // taken.
    std::thread holder([&] {
        std::lock_guard<std::mutex> guard(channel.channel_lock);
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    // dump runs on its own thread, so a blocking lock would show up as a timeout of bound and not
    // as a hung test.
    auto dumped = std::async(std::launch::async, [&] {
        std::wostringstream busy;
        channel.dump(busy);
        return narrow(busy.str());
    });
    const bool done = dumped.wait_for(bound) == std::future_status::ready;
    release.set_value();
    holder.join();
    EXPECT_TRUE(done);
    // When it cannot take the lock, dump skips the filter lists and says so instead of waiting.
    EXPECT_NE(dumped.get().find("filters not shown"), std::string::npos);
}

} // namespace
