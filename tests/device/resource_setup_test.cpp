// What the resource model sees of a pin-selectable channel after the device refused or accepted its
// setup: the check before connect and the pick of a resource must agree on whether the group is held.
#include <gtest/gtest.h>

#include <optional>

#include "device/test_channel.h"
#include "passthru/api/globals.h"
#include "passthru/common/errors.h"
#include "passthru/device/device_commands.h"
#include "passthru/device/resource_model.h"
#include "support/device_on_sim.h"

namespace {

using device_test::TestChannel;

class ChannelSetupOnSim : public device_test::DeviceOnSim {
protected:
    void SetUp() override
    {
        DeviceOnSim::SetUp();
        open_device(*device);
        load_resources(*device);
        // The simulated main board is of type 1: one CAN group, with raw CAN at resource 5.
        ASSERT_NE(find_resource_by_address(device->resources, {1, 5}), nullptr);
    }
};

TEST_F(ChannelSetupOnSim, GroupIsHeldOnlyAfterASuccessfulSetup)
{
    struct Case {
        const char* what;
        std::optional<uint16_t> refused_command;
        int32_t status;
        bool attached;
    };
    const Case cases[] = {
        {"device channel refused", wire::cOpenChannel, 5, false},
        {"pins refused", wire::cSetPin, wire::ePinConflict, false},
        {"accepted", std::nullopt, 0, true},
    };
    const cValdraAddress can_resource{1, 5};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.refused_command)
            script().next(*c.refused_command, {.status = c.status, .text = "refused"});
        const uint32_t id = 9100;
        auto* channel = new TestChannel(device.get(), id, CAN_PS, no_device_channel_address, {});
        globals().channels[id] = channel;

        bool threw = false;
        try {
            channel->attach_device_channel(can_resource, {6, 14});
        } catch (const valdraErrorBase& e) {
            threw = true;
            if (c.attached)
                ADD_FAILURE() << device_test::narrow(e.frozen_text());
        }
        EXPECT_EQ(threw, !c.attached);
        EXPECT_EQ(channel->has_address(), c.attached);
        EXPECT_EQ(device->channels.lookup(can_resource) != nullptr, c.attached);
        // A device channel opened before the pins were refused is closed again.
        EXPECT_EQ(model().channel(can_resource).has_value(), c.attached);

        // Held: fixed-pin CAN finds no group and no resource. Free: both find the group, and the
        // channel that still waits for its pins keeps it from a second pin-selectable channel.
        EXPECT_EQ(hardware_busy(*device, CAN, 0), c.attached);
        EXPECT_EQ(pick_free_resource(0, 0, 1, 6, 14, *device).has_value(), !c.attached);
        EXPECT_EQ(find_group_in_use(*device, 1, 1) != nullptr, c.attached);
        EXPECT_TRUE(hardware_busy(*device, CAN_PS, 0));

        if (channel->has_address())
            channel->close_device_channel();
        channel->unregister_address();
        globals().channels.erase(id);
        delete channel;
    }
}

} // namespace
