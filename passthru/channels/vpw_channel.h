// The J1850 VPW channel: the device forms the bus frames; the library checks messages, keeps the rate
// in the device and delivers received frames by their status, which depends on the sniff mode.
#pragma once
#include <cstdint>

#include "passthru/channels/channel_normal.h"

class cJ1850VPW final : public cPassThruChannelNormal {
public:
    // J1850VPW: the device channel is opened at `at` on `pair` while the object is built.
    cJ1850VPW(cPassThruDevice* owner, uint32_t id, uint32_t protocol, uint32_t flags, uint32_t baud, cValdraAddress at,
              cPinPair pair);
    // J1850VPW_PS: no device channel until the pins are configured.
    cJ1850VPW(cPassThruDevice* owner, uint32_t id, uint32_t protocol, uint32_t flags, uint32_t baud);

    void validate_msg_filter(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern) override;
    void valdra_validate_pmsg_for_write(const cMsgRef& message) override;
    void valdra_validate_pmsg_for_periodic(const PASSTHRU_MSG& message) override;
    // Never reached: repeat messages are refused on this protocol before the setup is looked at.
    void valdra_validate_pmsgsetup_for_repeat(const REPEAT_MSG_SETUP& setup) override;
    void get_config(SCONFIG& config) override;
    void set_config(const SCONFIG& config) override;
    void handle_inbound_data(const uint8_t* body, uint32_t length) override;
    void handle_indication(const uint8_t* indication, uint32_t length) override;
    uint32_t rx_status_mask() const override;
    uint32_t filter_txflags_mask() const override;

    // All ones in sniff mode: every status then reaches the application; else none does.
    const uint32_t sniff_mask;

private:
    void check_connect_arguments() const;
};
