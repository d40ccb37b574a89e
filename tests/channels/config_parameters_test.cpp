// The parameter rows of the protocol classes: a class takes the parameters of its own table and
// refuses those of the other families before any device command, and LOOPBACK is checked as the
// class's row says.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "passthru/channels/can_channel.h"
#include "passthru/channels/kline_channel.h"
#include "passthru/channels/mixed_can.h"
#include "passthru/channels/uart_echo_byte_channel.h"
#include "passthru/channels/vpw_channel.h"
#include "engine_on_sim.h"

using namespace device_test;

namespace {

using Outcome = channel_test::Caught;
using channel_test::run;

// Fixture on the simulated device: channel_of builds one channel of the class under test for each
// protocol constant, so a test can run the same parameter calls against each family in turn.
class ConfigParameters : public DeviceOnSim {
public:
    // The pin-selectable channel of each class: without pins, so a refused parameter sends nothing.
    std::unique_ptr<cPassThruChannel> channel_of(uint32_t protocol)
    {
        // Every channel gets id 3 and no pins. The CAN-family classes run at 500000 and the others
        // at 10400. Any protocol not named here, UART_ECHO_BYTE_PS included, gets the echo-byte
        // class.
        switch (protocol) {
        case CAN_PS:
            return std::make_unique<cHSCAN>(device.get(), 3, CAN_PS, 0, 500000);
        case ISO15765_PS:
            return std::make_unique<cHSISO15765>(device.get(), 3, 0, 500000);
        case J1850VPW_PS:
            return std::make_unique<cJ1850VPW>(device.get(), 3, J1850VPW_PS, 0, 10400);
        case ISO9141_PS:
            return std::make_unique<cISO9141>(device.get(), 3, ISO9141_PS, 0, 10400);
        case ISO14230_PS:
            return std::make_unique<cISO14230>(device.get(), 3, ISO14230_PS, 0, 10400);
        default:
            return std::make_unique<cUartEchoByte>(device.get(), 3, UART_ECHO_BYTE_PS, 0, 10400);
        }
    }
};

// Each row must be refused with ERR_NOT_SUPPORTED by both set_config and get_config, and neither
// refusal may send a request to the device.
TEST_F(ConfigParameters, AParameterOfAnotherFamilyIsRefusedOnGetAndSet)
{
    struct Case {
        uint32_t protocol;
        uint32_t parameter;
        const char* text;
    };
    // A row whose text is nullptr checks only the error code; that row is ISO9141_PS with
    // UEB_T0_MIN.
    const Case cases[] = {
        {CAN_PS, P1_MAX, "Invalid parameter 7:P1_MAX"},
        {CAN_PS, ISO15765_BS, "Invalid parameter 30:ISO15765_BS"},
        {ISO15765_PS, P1_MAX, "Invalid parameter 7:P1_MAX"},
        {J1850VPW_PS, BIT_SAMPLE_POINT, "Invalid parameter 23:BIT_SAMPLE_POINT"},
        {J1850VPW_PS, P1_MAX, "Invalid parameter 7:P1_MAX"},
        {ISO9141_PS, SYNC_JUMP_WIDTH, "Invalid parameter 24:SYNC_JUMP_WIDTH"},
        {ISO9141_PS, UEB_T0_MIN, nullptr},
        {ISO14230_PS, W0_MIN, "Invalid parameter 25:W0_MIN"},
        {ISO9141_PS, W5_MIN, "Invalid parameter 18:W5_MIN"},
        {UART_ECHO_BYTE_PS, DATA_BITS, "Invalid parameter 32:DATA_BITS"},
        {UART_ECHO_BYTE_PS, BIT_SAMPLE_POINT, "Invalid parameter 23:BIT_SAMPLE_POINT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "protocol " << c.protocol << " parameter " << c.parameter);
        const auto channel = channel_of(c.protocol);
        // Drops whatever building the channel sent, so the empty check at the end sees only what
        // the two config calls sent.
        take_requests();
        // The same item goes to both calls. The set runs first, so any value get_config might
        // write back cannot change what the set was given.
        SCONFIG item{.Parameter = c.parameter, .Value = 1};
        const Outcome set = run([&] { channel->set_config(item); });
        const Outcome get = run([&] { channel->get_config(item); });
        EXPECT_EQ(set.code, static_cast<uint32_t>(ERR_NOT_SUPPORTED));
        EXPECT_EQ(get.code, static_cast<uint32_t>(ERR_NOT_SUPPORTED));
        if (c.text != nullptr) {
            EXPECT_EQ(set.text, c.text);
            EXPECT_EQ(get.text, c.text);
        }
        // A refused parameter must fail before any device command is built.
        EXPECT_TRUE(take_requests().empty());
    }
}

TEST_F(ConfigParameters, LoopbackIsKeptByTheLibraryAndOnlyTheEchoByteClassTakesAnyValue)
{
    // ISO15765_PS is left out of this loop.
    for (const uint32_t protocol : {CAN_PS, J1850VPW_PS, ISO9141_PS, ISO14230_PS, UART_ECHO_BYTE_PS}) {
        SCOPED_TRACE(protocol);
        const auto channel = channel_of(protocol);
        take_requests();
        // The value 7 lies outside 0 and 1. Every class but the echo-byte one refuses it, with the
        // message naming the accepted values.
        const Outcome seven = run([&] { channel->set_config(SCONFIG{.Parameter = LOOPBACK, .Value = 7}); });
        if (protocol == UART_ECHO_BYTE_PS)
            EXPECT_EQ(seven, Outcome{});
        else
            EXPECT_EQ(seven, (Outcome{ERR_INVALID_IOCTL_VALUE, "3:LOOPBACK=7 invalid. Acceptable values: 0, and 1"}));
        // The read starts at 9 so the check proves get_config wrote the value. The echo-byte class
        // reads back 1 after taking 7; the others, whose set was refused, read 0.
        SCONFIG read{.Parameter = LOOPBACK, .Value = 9};
        EXPECT_EQ(run([&] { channel->get_config(read); }), Outcome{});
        EXPECT_EQ(read.Value, protocol == UART_ECHO_BYTE_PS ? 1u : 0u);
        // LOOPBACK is kept by the library, so neither the set nor the get reaches the device.
        EXPECT_TRUE(take_requests().empty());
    }
}

} // namespace
