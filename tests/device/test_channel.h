// A minimal protocol class for tests that need channels of a device: the normal channel's bodies,
// and nothing of a protocol's own checks.
#pragma once
#include "passthru/channels/channel_normal.h"

namespace device_test {

class TestChannel final : public cPassThruChannelNormal {
public:
    TestChannel(cPassThruDevice* owner, uint32_t id, uint32_t protocol, cValdraAddress at, cPinPair channel_pins)
        : cPassThruChannel(owner, id, 0, 0, channel_pins), cPassThruChannelNormal(protocol, at)
    {
    }

    void validate_msg_filter(const PASSTHRU_MSG&, const PASSTHRU_MSG&) override {}
    void valdra_validate_pmsg_for_write(const cMsgRef&) override {}
    void valdra_validate_pmsg_for_periodic(const PASSTHRU_MSG&) override {}
    void valdra_validate_pmsgsetup_for_repeat(const REPEAT_MSG_SETUP&) override {}
    uint32_t rx_status_mask() const override { return 0; }
    uint32_t filter_txflags_mask() const override { return 0; }
};

} // namespace device_test
