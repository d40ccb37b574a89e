// The echo-byte UART channel: a pin-selectable UART protocol whose communication starts with a
// five-baud initialisation, after which the library acknowledges the control unit's first blocks
// until the control unit acknowledges. Single messages only.
#pragma once
#include <cstdint>

#include "passthru/channels/channel_normal.h"

class cUartEchoByte final : public cPassThruChannelNormal {
public:
    static constexpr uint32_t acknowledge_passes = 5;
    static constexpr uint32_t block_wait_ms = 500;
    static constexpr uint32_t acknowledge_timeout_ms = 200;

    cUartEchoByte(cPassThruDevice* owner, uint32_t id, uint32_t protocol, uint32_t flags, uint32_t baud);

    // FIVE_BAUD_INIT with the start-up exchange: the key bytes without their parity bit.
    void five_baud_init(uint8_t target_address, SBYTE_ARRAY& key_bytes) override;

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

private:
    bool sniff_mode() const { return (connect_flags & VZ_SNIFF_MODE) != 0; }
    // Acknowledges the control unit's blocks until it acknowledges, at most `acknowledge_passes` times.
    void acknowledge_blocks();
};
