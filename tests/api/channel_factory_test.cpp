// The class table behind PassThruConnect against the protocol rows: a row whose class is missing, or
// whose class cannot be built for a fixed-pin ProtocolID, would be a ProtocolID the device has hardware
// for and connect refuses.
#include <gtest/gtest.h>

#include "passthru/api/channel_factory.h"
#include "passthru/device/protocol_table.h"
#include "velkqx32.h"

TEST(ChannelFactory, EveryProtocolRowHasABuilderAndARateRule)
{
    for (const cProtocolRow& row : protocol_table()) {
        SCOPED_TRACE(::testing::Message() << "protocol " << row.protocol_id);
        EXPECT_NE(channel_builder(row.protocol_id), nullptr);
        // 10400 baud is the one rate every class of this library takes (K-line, VPW, echo byte: 10400;
        // CAN: 500000): one of the two is accepted by each.
        EXPECT_TRUE(data_rate_accepted(row.protocol_id, 10400) || data_rate_accepted(row.protocol_id, 500000));
    }
}

TEST(ChannelFactory, AProtocolWithoutRowHasNoClass)
{
    for (const uint32_t protocol : {0u, static_cast<uint32_t>(J1850PWM), static_cast<uint32_t>(SW_CAN_PS)}) {
        EXPECT_EQ(channel_builder(protocol), nullptr) << protocol;
        EXPECT_FALSE(data_rate_accepted(protocol, 10400)) << protocol;
    }
}
